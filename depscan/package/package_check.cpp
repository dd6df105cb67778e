#include "package_check.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dependency_tracker.h"
#include "file_identity.h"
#include "ordered_jobs.h"
#include "package_jobs.h"
#include "packaged_names.h"
#include "produced_textures.h"
#include "rib_source.h"
#include "run_package.h"
#include "run_status.h"
#include "scan_messages.h"
#include "tool_options.h"

namespace {

// A tracker over the stream at path, scanned; null when it cannot be read.
// Without nested streams in the package, their references stay as the shot
// has them, and what they name is no business of the package: they are not
// read then.
std::unique_ptr<DependencyTracker> ScanQuietly(const std::string& path, const ToolOptions& options) {
  auto* source = new RibFromFile(path.c_str(), true);
  if (!source->IsOpen()) {
    delete source;
    return nullptr;
  }
  auto tracker = std::make_unique<DependencyTracker>(source, path.c_str(), options.kindMask);
  tracker->readsNestedStreams = (options.kindMask & Stream) != 0;
  tracker->Scan();
  return tracker;
}

// The files a kind's paths name, found once each. For textures, `each`
// keeps every path (sorted) with its file, or without one when nothing is
// there, for CheckNothingElseTaken.
struct FoundFile {
  std::string path;
  bool exists;
  FileIdentity identity;
};

std::set<FileIdentity> IdentitiesOf(DependencyTracker& tracker, DependencyKind kind,
                                    std::vector<FoundFile>* each) {
  std::set<FileIdentity> identities;
  tracker.ForEachSorted(kind, [&](std::string_view path) {
    FoundFile file{std::string(path), false, {}};
    file.exists = IdentifyFile(file.path, &file.identity);
    if (file.exists) identities.insert(file.identity);
    if (each) each->push_back(std::move(file));
  });
  return identities;
}

void ReportLack(const std::string& dependency, const std::string& stream) {
  PackageWarning("\n#Not in the package: '%s', needed by '%s'\n\n", dependency.c_str(),
               stream.c_str());
  MarkPackageIncomplete();
}

// No file of the package folder but the copies of the source's textures is
// taken for a texture inside the package: a file left there by an earlier
// run at the name of a tile would be one more tile of the set.
void CheckNothingElseTaken(const std::vector<FoundFile>& textures,
                           const std::set<FileIdentity>& copies, const ToolOptions& options,
                           const std::string& stream) {
  std::string inside = OpenedPackagePath(options, "");
  for (const FoundFile& file : textures) {
    if (file.path.compare(0, inside.size(), inside) != 0) continue;  // rendered where the render runs
    if (!file.exists || copies.count(file.identity)) continue;
    std::string name = PackagedPath(options, file.path.substr(inside.size()));
    PackageWarning("\n#Not a file of the shot: '%s', read by '%s'\n\n", name.c_str(),
                   stream.c_str());
    MarkPackageIncomplete();
  }
}

// Checks one input stream: its packaged copy must reach every dependency
// that the source reaches, as the file the package holds for it.
void CheckStream(DependencyTracker& source, const ToolOptions& options,
                 const ZpHashTable& producedNames) {
  // Read back through the folder that was written, whatever its name
  // leads to now; named as the user named it in messages.
  std::string name = PackagedFileName(source.Name(), options);
  std::string packaged = PackagedPath(options, name);
  std::unique_ptr<DependencyTracker> found = ScanQuietly(OpenedPackagePath(options, name), options);
  if (!found) {
    PackageWarning("\n#Not in the package: '%s'\n\n", source.Name());
    MarkPackageIncomplete();
    return;
  }
  std::unique_ptr<DependencyTracker> topLevel;
  DependencyTracker* expected = &source;
  if (!found->readsNestedStreams) {
    topLevel = ScanQuietly(source.Name(), options);
    if (!topLevel) return;  // the source went away meanwhile: nothing to compare
    expected = topLevel.get();
  }
  // A file the package holds but the packaged stream does not reach, when
  // a nested stream is missing, is one that stream would reach: only the
  // stream is named then.
  struct Lack {
    std::string path;
    bool held;
  };
  std::vector<Lack> lacks;
  bool streamLacks = false;
  std::set<FileIdentity> copies;  // of the textures
  std::vector<FoundFile> foundTextures;
  for (DependencyKind kind : {Shader, Texture, Stream, Procedural}) {
    if (!(options.kindMask & kind)) continue;
    std::set<FileIdentity> reached =
        IdentitiesOf(*found, kind, kind == Texture ? &foundTextures : nullptr);
    for (const std::string* path = expected->First(kind); !path->empty();
         path = expected->Next()) {
      if (path->find_first_of("/\\") == std::string::npos) continue;  // never copied
      if (kind == Texture && !ProducedTextureName(*path, true, options, producedNames).empty())
        continue;  // rendered by another stream of the package
      std::string packagedName = PackagedName(*path);
      FileIdentity copy;
      bool held = !packagedName.empty() && IdentifyPackagedFile(options, packagedName, &copy);
      if (held && kind == Texture) copies.insert(copy);
      // Read before the stream renders it, and named as the stream writes
      // it: where the render runs, not in the package.
      if (kind == Texture && expected->outputs.Contains(*path)) continue;
      // A shrunk texture is whatever texmeld made of it: its presence counts.
      if (held && (reached.count(copy) || (kind == Texture && options.scale < 1.0f))) continue;
      lacks.push_back({*path, held});
      streamLacks |= kind == Stream;
    }
  }
  for (const Lack& lack : lacks)
    if (!streamLacks || !lack.held) ReportLack(lack.path, packaged);
  if (options.kindMask & Texture) CheckNothingElseTaken(foundTextures, copies, options, packaged);
}
}  // namespace

void CheckPackage(const std::vector<DependencyTracker*>& trackers, const ToolOptions& options,
                  const ZpHashTable& producedNames) {
  QuietScans quiet;
  // Each input stream is checked on its own, its reports in input order.
  OrderedJobs::Shared().RunAll(trackers.size(), OrderedJobs::AvailableThreads(),
                 [&](size_t i) { CheckStream(*trackers[i], options, producedNames); });
}

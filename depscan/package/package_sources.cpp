#include "package_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "dependency_tracker.h"
#include "file_identity.h"
#include "file_utils.h"
#include "package_jobs.h"
#include "packaged_names.h"
#include "path_strings.h"
#include "tool_options.h"

namespace {

std::map<FileIdentity, std::string>& SourceIndex() {
  static std::map<FileIdentity, std::string> index;
  return index;
}

bool Identify(const char* path, FileIdentity* identity) { return IdentifyFile(path, identity); }

}  // namespace

void IndexPackageSources() {
  std::map<FileIdentity, std::string>& index = SourceIndex();
  index.clear();
  ZpHashTable::Iterator it = {&PackagedNameTable, 0, nullptr, nullptr};
  it.current = PackagedNameTable.Next(&it.bucket, &it.next);
  while (it.current) {
    const char* path = static_cast<const char*>(it.Key());
    FileIdentity identity;
    if (Identify(path, &identity)) index.emplace(identity, path);
    it.current = PackagedNameTable.Next(&it.bucket, &it.next);
  }
}

bool IsSameFile(const char* a, const char* b) {
  FileIdentity first, second;
  return Identify(a, &first) && Identify(b, &second) && first == second;
}

bool MayWritePackageFile(const std::string& source, const std::string& destination) {
  FileIdentity held;
  bool exists = Identify(destination.c_str(), &held);
  return MayWritePackageFile(source, destination, exists ? &held : nullptr);
}

bool MayWritePackageFile(const std::string& source, const std::string& destination,
                         const FileIdentity* held) {
  if (!held) return true;  // nothing there: neither the source nor another
  FileIdentity from;
  if (Identify(source.c_str(), &from) && from == *held) {
    PackageWarning("\n#Not writing '%s' as '%s': they are the same file\n\n",
                 source.c_str(), destination.c_str());
    return false;
  }
  auto found = SourceIndex().find(*held);
  if (found == SourceIndex().end()) return true;
  PackageWarning("\n#Not writing '%s' as '%s': that would overwrite '%s'\n\n",
               source.c_str(), destination.c_str(), found->second.c_str());
  return false;
}

namespace {

// Where paths really lie, their folders resolved once each.
class RealPlaces {
 public:
  std::string Of(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return ZpRealPath(path);
    std::string folder = ZpDirName(path);
    auto known = folders_.find(folder);
    if (known == folders_.end()) known = folders_.emplace(folder, ZpRealPath(folder)).first;
    if (known->second.empty()) return std::string();
    return known->second + (known->second == "/" ? "" : "/") + ZpBaseName(path);
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

bool Inside(const std::string& path, const std::string& folder) {
  return !path.empty() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path.size() == folder.size() || path[folder.size()] == '/');
}

// The identities of the regular files below folder, at any depth, that have
// more than one name: a hard link of a source is such a file. Links are not
// followed (a link at a packaged name is replaced, never written through);
// a folder that cannot be read is passed over.
std::set<FileIdentity> HardLinkedFilesBelow(const std::string& folder) {
  std::set<FileIdentity> found;
  // Folders still to read, by path: one descriptor is open at a time, so a
  // wide tree cannot run the run out of descriptors and have folders passed
  // over unseen.
  std::vector<std::string> pending{folder};
  bool top = true;
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    top = false;
    DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
    if (!listing) {
      if (fd >= 0) close(fd);
      continue;
    }
    while (const struct dirent* entry = readdir(listing)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat info;
      if (fstatat(dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
        found.emplace(info.st_dev, info.st_ino);
      } else if (S_ISDIR(info.st_mode)) {
        pending.push_back(path + "/" + name);
      }
    }
    closedir(listing);
  }
  return found;
}

// The first input stream or found dependency of the run, in input order,
// for which `holds` is true (it prints the refusal).
template <typename Holds>
bool AnySource(const std::vector<DependencyTracker*>& trackers, Holds holds) {
  for (DependencyTracker* tracker : trackers) {
    if (holds(tracker->Name())) return true;
    for (DependencyKind kind : {Shader, Texture, Stream, Procedural})
      for (const std::string* path = tracker->First(kind); !path->empty(); path = tracker->Next())
        if (holds(*path)) return true;
  }
  return false;
}

}  // namespace

bool PackageHoldsASource(const std::vector<DependencyTracker*>& trackers,
                         const ToolOptions& options) {
  std::string package = ZpRealPath(options.packageDir.empty() ? "." : options.packageDir);
  if (package.empty()) return false;
  RealPlaces places;
  auto holds = [&](const std::string& path) {
    if (!Inside(places.Of(path), package)) return false;
    std::fprintf(stderr, "source inside the package directory: %s\n", path.c_str());
    return true;
  };
  if (AnySource(trackers, holds)) return true;
  // A hard link of a source is that source, whatever its path: writing at
  // its name would write over the shot.
  std::set<FileIdentity> linked = HardLinkedFilesBelow(package);
  if (linked.empty()) return false;
  return AnySource(trackers, [&](const std::string& path) {
    FileIdentity identity;
    if (!IdentifyFile(path, &identity) || !linked.count(identity)) return false;
    std::fprintf(stderr, "source inside the package directory: %s\n", path.c_str());
    return true;
  });
}

/*
 * Keeps a single package folder for the run in a function-local static, reused while the options
 * name that same folder, so that copies, identity checks and removals all resolve against the
 * folder that was opened. RunPackage opens another folder when the options name one, which the
 * assertion permits only outside jobs running side by side. A copy works either in the package
 * folder itself or in a sub-folder opened for the name, and then copies or rescales into it. Stale
 * tiles are removed with each folder opened and listed only once.
 */
#include "run_package.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "file_identity.h"
#include "out_of_memory.h"
#include "package_directory.h"
#include "package_jobs.h"
#include "packaged_names.h"
#include "package_sources.h"
#include "run_status.h"
#include "texture_rescaling.h"
#include "tool_options.h"

namespace {

std::unique_ptr<PackageDirectory>& Opened() {
  static std::unique_ptr<PackageDirectory> folder;
  return folder;
}

std::string FolderName(const ToolOptions& options) {
  // An empty packageDir means the current folder, so "" and "." both compare as ".".
  return options.packageDir.empty() ? "." : options.packageDir;
}

void ReportFailedCopy(CopyResult result, const std::string& path, const std::string& destination) {
  if (result == CopyResult::kNotRegular)
    PackageWarning("\n#Not copying '%s' as '%s': it is not a regular file\n\n",
                 path.c_str(), destination.c_str());
  else
    PackageWarning("\n#Could not copy '%s' as '%s'\n\n", path.c_str(),
                 destination.c_str());
  // Every failed copy leaves the package marked incomplete, whatever the cause.
  MarkPackageIncomplete();
}

}  // namespace

bool OpenRunPackage(const ToolOptions& options) { return RunPackage(options) != nullptr; }

const PackageDirectory* RunPackage(const ToolOptions& options) {
  std::unique_ptr<PackageDirectory>& folder = Opened();
  std::string name = FolderName(options);
  // Reuse is decided by comparing the open folder's path with the folder name as strings.
  if (folder && folder->path() == name) return folder.get();
  // Copies run side by side only read the folder that BuildPackage opened
  // before them.
  assert(!InPackageJob());
  // The old folder is released before the new one opens.
  folder.reset();
  std::string error;
  folder = PackageDirectory::OpenPackage(name, &error);
  if (!folder) std::fprintf(stderr, "unknown path: %s\n", options.packageDir.c_str());
  return folder.get();
}

bool RunPackageIsOpen(const ToolOptions& options) {
  const std::unique_ptr<PackageDirectory>& folder = Opened();
  return folder && folder->path() == FolderName(options);
}

void CloseRunPackage() { Opened().reset(); }

std::string PackagedPath(const ToolOptions& options, const std::string& name) {
  // An empty packageDir gives the bare name; "pkg" with "tex/a.tif" gives "pkg/tex/a.tif".
  return options.packageDir.empty() ? name : options.packageDir + "/" + name;
}

std::string OpenedPackagePath(const ToolOptions& options, const std::string& name) {
  std::unique_ptr<PackageDirectory>& folder = Opened();
  if (folder && folder->path() == FolderName(options)) return folder->OpenedPath() + "/" + name;
  return PackagedPath(options, name);
}

bool IdentifyPackagedFile(const ToolOptions& options, const std::string& name,
                          FileIdentity* identity) {
  std::unique_ptr<PackageDirectory>& folder = Opened();
  // The same lookup as through /proc/<pid>/fd/<n>/<name>, relative to the
  // descriptor itself.
  if (folder && folder->path() == FolderName(options) && !name.empty() && name[0] != '/' &&
      folder->OpenedThroughDescriptor()) {
    struct stat info;
    if (fstatat(folder->fd(), name.c_str(), &info, 0) != 0) return false;
    *identity = FileIdentity(info.st_dev, info.st_ino);
    return true;
  }
  // Otherwise the file is looked up by a path through the opened folder.
  return IdentifyFile(OpenedPackagePath(options, name), identity);
}

bool CopyIntoRunPackage(const std::string& path, const std::string& name,
                        const ToolOptions& options, float scale) {
  NoteActivity("copying", path.c_str());
  std::string destination = PackagedPath(options, name);
  const PackageDirectory* package = RunPackage(options);
  FileIdentity held;
  bool exists = IdentifyPackagedFile(options, name, &held);
  // The identity of whatever already holds the name is passed along, or null when nothing does.
  if (!MayWritePackageFile(path, destination, exists ? &held : nullptr)) {
    MarkPackageIncomplete();
    return false;
  }
  std::string leaf, error;
  std::unique_ptr<PackageDirectory> below;
  const PackageDirectory* folder = nullptr;
  // A plain leaf such as "a.tif" is written in the package folder itself; "tex/a.tif", ".", ".."
  // or an empty name go through FolderFor, which opens the folder and sets leaf.
  if (package && name.find('/') == std::string::npos && !name.empty() && name != "." &&
      name != "..") {
    folder = package;  // a name in the package folder itself: no folder to open
    leaf = name;
  } else if (package) {
    below = package->FolderFor(name, &leaf, &error);
    folder = below.get();
  }
  // With no folder to write into, the copy fails as kCannotWrite and is reported as not copied.
  CopyResult result = CopyResult::kCannotWrite;
  // A scale of 0.5 rescales; 1.0 or more copies the bytes.
  if (folder)
    result = scale < 1.0f ? RescaleIntoPackage(path, *folder, leaf, destination, scale, &error)
                          : CopyIntoPackage(path.c_str(), *folder, leaf, &error);
  if (result == CopyResult::kCopied) return true;
  ReportFailedCopy(result, path, destination);
  return false;
}

namespace {

// A folder of the package with the names it holds, read once; a folder
// that cannot be read (write and search only) is asked name by name.
struct ListedFolder {
  std::unique_ptr<PackageDirectory> folder;
  bool listed = false;
  std::unordered_set<std::string> names;

  // A folder that could not be listed answers yes for every name, so fstatat decides instead.
  bool MayHold(const char* name) const { return !listed || names.count(name); }
};

ListedFolder ListFolder(std::unique_ptr<PackageDirectory> folder) {
  ListedFolder listed;
  listed.folder = std::move(folder);
  if (!listed.folder) return listed;
  // A fresh descriptor is opened on "." because fdopendir takes ownership of it and closedir
  // closes it, while the folder keeps its own.
  int fd = openat(listed.folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = fd < 0 ? nullptr : fdopendir(fd);
  if (!entries) {
    // fdopendir failed, so the descriptor is still ours to close.
    if (fd >= 0) close(fd);
    return listed;
  }
  listed.listed = true;
  while (const struct dirent* entry = readdir(entries)) listed.names.insert(entry->d_name);
  closedir(entries);
  return listed;
}

}  // namespace

void RemoveStaleTiles(const ToolOptions& options) {
  const PackageDirectory* package = RunPackage(options);
  if (!package) return;
  // The folders of the names, each opened and read once (names below a
  // root keep their sub-folders).
  std::map<std::string, ListedFolder> folders;
  ForEachUntakenTileName([&](const std::string& name) {
    size_t slash = name.rfind('/');
    // A top-level name has the empty folder name, the package folder itself.
    std::string folderName = slash == std::string::npos ? std::string() : name.substr(0, slash);
    auto known = folders.find(folderName);
    if (known == folders.end()) {
      std::string leaf, error;
      // A folder that fails to open is stored as null too, so it is not retried for later names.
      known = folders.emplace(folderName, ListFolder(package->FolderFor(name, &leaf, &error))).first;
    }
    const ListedFolder& listed = known->second;
    const char* leaf = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (!listed.folder || !listed.MayHold(leaf)) return;
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a link count as itself, so a link is removed rather than its
    // target; directories are left.
    if (fstatat(listed.folder->fd(), leaf, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode))
      unlinkat(listed.folder->fd(), leaf, 0);
  });
}

void RemoveFromRunPackage(const ToolOptions& options, const std::string& name) {
  const PackageDirectory* package = RunPackage(options);
  std::string leaf, error;
  std::unique_ptr<PackageDirectory> folder;
  if (package) folder = package->FolderFor(name, &leaf, &error);
  // Nothing is removed when the package or the name's folder cannot be opened.
  if (folder) unlinkat(folder->fd(), leaf.c_str(), 0);
}

#include "relative_name.h"

#include <mutex>
#include <unordered_map>

#include "file_utils.h"
#include "path_strings.h"
#include "recorded_spelling.h"
#include "tool_options.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// path without its "." steps and with each run of separators made one, so
// that "/shot/./tex/a.tif" (a stream named "shot.rib" read from /shot) and
// "/shot/tex/a.tif" have one relative name. ".." steps stay.
std::string WithoutDotSteps(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    if (IsSeparator(path[i])) {
      if (out.empty() || !IsSeparator(out.back())) out += path[i];
      ++i;
      continue;
    }
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end - i == 1 && path[i] == '.') {
      for (i = end; i < path.size() && IsSeparator(path[i]);) ++i;
      continue;
    }
    out.append(path, i, end - i);
    i = end;
  }
  return out;
}

// The spelling roots are matched against: "." steps and repeated
// separators dropped, and ".." steps taken back where that is sound, so that
// "/shot/work/../tex/a.tif" lies below the root /shot as /shot/tex/a.tif
// does.
std::string RootSpelling(const std::string& path) {
  std::string spelled = WithoutDotSteps(path);
  if (spelled.find("..") == std::string::npos) return spelled;  // spares the disk
  bool trailing = IsSeparator(spelled.back());
  std::string normal = LexicallyNormalPath(spelled);
  return trailing && normal != "/" ? normal + "/" : normal;
}

// Absolute as paths are: a leading separator, or a drive ("D:").
bool IsAbsolute(const std::string& path) {
  return !path.empty() && (IsSeparator(path[0]) || (path.size() > 1 && path[1] == ':'));
}

// path made absolute against the working directory, in root spelling.
std::string AbsoluteSpelling(const std::string& path) {
  if (IsAbsolute(path)) return RootSpelling(path);
  std::string directory = ZpCurrentDirectory();
  return RootSpelling(directory.empty() ? path : directory + "/" + path);
}

// The folder a root names, as paths are matched against it: absolute, in
// root spelling, without trailing separators (but a lone "/").
std::string RootFolder(const char* root) {
  std::string folder = AbsoluteSpelling(root);
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  return folder;
}

// True when path lies in folder or is folder itself: whole folders only, so
// that the root /show/a does not take /show/ab/t.tif.
bool IsInFolder(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || IsSeparator(folder.back()) ||
         IsSeparator(path[folder.size()]);
}

// The folder a root leads to, when that is another spelling (the root is a
// symbolic link, or goes through one), else empty: a path spelled through
// that folder lies below the root too. Resolved once per root.
std::string RootTarget(const std::string& folder) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::string> targets;
  std::lock_guard<std::mutex> hold(lock);
  auto known = targets.find(folder);
  if (known == targets.end()) {
    std::string target = ZpRealPath(folder);
    if (target == folder) target.clear();
    known = targets.emplace(folder, target).first;
  }
  return known->second;
}

}  // namespace

std::string SplitRelativePath(const ToolOptions& options, const std::string& path) {
  size_t lastSeparator = path.find_last_of("/\\");
  if (lastSeparator == std::string::npos) return path;
  if (!options.roots.empty()) {
    std::string normal = AbsoluteSpelling(path);
    for (const char* root : options.roots) {
      std::string folder = RootFolder(root);
      if (!IsInFolder(normal, folder)) {
        folder = RootTarget(folder);
        if (folder.empty() || !IsInFolder(normal, folder)) continue;
      }
      size_t start = folder.size();
      while (normal.size() - start >= 2 && IsSeparator(normal[start])) ++start;
      return normal.substr(start);
    }
  }
  return path.substr(lastSeparator + 1);
}

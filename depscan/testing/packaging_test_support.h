// Helpers shared by the packaging tests: option blocks from word lists,
// trackers whose tables a test fills directly, and the stand-in programs.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "package_sources.h"
#include "packaged_names.h"
#include "run_status.h"
#include "test_support.h"
#include "tracker_test_support.h"

// text written gzip-compressed to path; returns path.
inline std::string Gzipped(const std::string& text, const std::string& path) {
  gzFile file = gzopen(path.c_str(), "wb");
  gzwrite(file, text.data(), unsigned(text.size()));
  gzclose(file);
  return path;
}

// Empties the process-wide packaged-name table before and after each test.
class PackagedNamesTest : public ::testing::Test {
 protected:
  PackagedNamesTest() { Reset(); }
  ~PackagedNamesTest() override { Reset(); }
  static void Reset() {
    PackagedNameTable.ownsValues = true;
    ClearPackagedNames();
    IndexPackageSources();
    ResetRunStatus();
  }
  static void SetPackagedName(const std::string& path, const std::string& name) {
    PackagedNameTable.Insert(path.c_str(),
                             reinterpret_cast<uint64_t>(strdup((kPackageDirPrefix + name).c_str())));
  }
};

// The names in a folder, "." and ".." left out.
inline std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// The folder of a stand-in program in the build tree, for PATH.
inline std::string StandinDir(const std::string& program) {
  const char* build = std::getenv("ZP_TEST_BUILD_DIR");
  return std::string(build ? build : ".") + "/standins/" + program;
}

// PATH with the stand-ins first (or without them: a run without vornex).
inline std::string PathWith(const std::vector<std::string>& dirs) {
  std::string path;
  for (const std::string& dir : dirs) path += dir + ":";
  return path + "/usr/bin:/bin";
}

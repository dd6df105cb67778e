#pragma once

// Fixture for the tracker tests: a fresh scratch directory per test, files
// written into it, and streams scanned from it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dependency_tracker.h"
#include "rib_source.h"
#include "test_support.h"
#include "tool_options.h"

using Paths = std::vector<std::string>;

// ToolOptions parsed from words after the program name; keeps the words
// alive, since the options point into them.
class TestOptions {
 public:
  explicit TestOptions(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "tracwell");
    for (std::string& word : words_) argv_.push_back(&word[0]);
    argv_.push_back(nullptr);
    options_.reset(new ToolOptions(int(words_.size()), argv_.data()));
  }
  ToolOptions& operator*() { return *options_; }
  ToolOptions* operator->() { return options_.get(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::unique_ptr<ToolOptions> options_;
};

// A tracker over an empty stream, for tests that fill its tables themselves.
inline std::unique_ptr<DependencyTracker> EmptyTracker(const std::string& name) {
  return std::unique_ptr<DependencyTracker>(
      new DependencyTracker(new RibFromBuffer("", 0), name.c_str(), 0xFFFFFFFF));
}

inline void Record(ZpHashTable& table, const std::string& path) {
  table.Insert(path.c_str(), uint32_t(path.size() + 1), 0);
}
inline void Record(DependencySet& table, const std::string& path) { table.Insert(path); }

// Records that the stream's text `name` stands for the file `path`.
inline void Resolve(DependencyTracker& tracker, const std::string& name, const std::string& path) {
  tracker.resolvedNames.Insert(name.c_str(), reinterpret_cast<uint64_t>(strdup(path.c_str())));
}

class TrackerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kAllKinds = 0xFFFFFFFF;

  // Absolute path of a file below the scratch directory.
  std::string Path(const std::string& relative) const { return dir / relative; }

  void WriteFile(const std::string& relative, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    dir.WriteFile(relative, contents);
  }
  // A little-endian classic TIFF header and a few bytes.
  void WriteTiff(const std::string& relative) {
    WriteFile(relative, std::string("II*\0\x08\0\0\0", 8));
  }
  void MakeDirectory(const std::string& relative) {
    std::filesystem::create_directories(Path(relative));
  }

  // Writes the stream text to a file and scans it.
  std::unique_ptr<DependencyTracker> Scan(const std::string& text,
                                          uint32_t kindMask = kAllKinds,
                                          const std::string& relative = "main.rib") {
    WriteFile(relative, text);
    return ScanFile(relative, kindMask);
  }
  std::unique_ptr<DependencyTracker> ScanFile(const std::string& relative,
                                              uint32_t kindMask = kAllKinds) {
    std::string path = Path(relative);
    auto tracker = std::make_unique<DependencyTracker>(new RibFromFile(path.c_str()),
                                                       path.c_str(), kindMask);
    tracker->Scan();
    return tracker;
  }

  // The sorted entries of one kind, up to the empty string that ends them.
  static Paths Entries(DependencyTracker& tracker, DependencyKind kind) {
    Paths entries;
    for (const std::string* e = tracker.First(kind); !e->empty(); e = tracker.Next()) {
      entries.push_back(*e);
    }
    return entries;
  }
  // The file recorded for a name, or "" when there is none.
  static std::string Resolved(const DependencyTracker& tracker, const std::string& key) {
    uint64_t value = 0;
    if (!tracker.resolvedNames.Find(key.c_str(), &value)) return "";
    return reinterpret_cast<const char*>(value);
  }

  ZpTestDir dir;
};

/*
 * Tests the normal spelling with real symbolic links made in a scratch directory, so a ".." taken
 * over a link is kept. The flaw search is tried with each flaw at many places along a path.
 */
#include "recorded_spelling.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "test_support.h"

namespace {

TEST(LexicallyNormalPath, DropsDotStepsAndClimbsOnlyWhereNoLinkIsCrossed) {
  ZpTestDir dir;
  dir.MakeDir("real");
  dir.MakeDir("real/sub");
  // link leads to real/sub, so link/.. is real and not the scratch directory; that is why the ".."
  // must stay.
  ASSERT_EQ(symlink((dir / "real/sub").c_str(), (dir / "link").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/a/./b//c", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../../b", "../b"},
      {"./a/", "a"},
      {".", "."},
      {dir / "link/../x", dir / "link/../x"},  // the link's parent is real/, not the folder
      {dir / "real/sub/../x", dir / "real/x"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(LexicallyNormalPath(path), normal) << path;
}

// The test looks at sixteen bytes at a time: every flaw is tried at each
// place of a long path, across the blocks' edges and at its very end.
TEST(IsLexicallyNormal, FindsEveryFlawWhereverItStands) {
  const std::pair<std::string, bool> steps[] = {
      {"//", false},    {"/./", false}, {"/../", false}, {"/.hidden", true},
      {"/..hidden", true}, {"/x.", true},  {"/...", true},
  };
  const std::pair<std::string, bool> endings[] = {
      {"/.", false}, {"/..", false}, {"/", true}, {"/.x", true}, {"//", false},
  };
  // before is at + 2 bytes long, so as at runs from 0 to 39, each flaw's "/" falls on every
  // position of the first sixteen-byte blocks, including their edges.
  for (size_t at = 0; at < 40; ++at) {
    std::string before = "/" + std::string(at + 1, 'a');
    for (const auto& [step, normal] : steps) {
      // The trailing "b" run keeps the path long enough that the flaw is met inside the block
      // loop, not only in the tail.
      std::string path = before + step + std::string(40 - at, 'b');
      EXPECT_EQ(IsLexicallyNormal(path), normal) << path;
    }
    for (const auto& [ending, normal] : endings) {
      // With nothing after the ending, the flaw sits in the last bytes, which only the
      // byte-by-byte tail can reach.
      std::string path = before + ending;
      EXPECT_EQ(IsLexicallyNormal(path), normal) << path;
    }
  }
  for (const char* start : {".", "..", "./a", "../a"}) EXPECT_FALSE(IsLexicallyNormal(start)) << start;
  for (const char* plain : {"", "a", ".a", "..a", "a/b", "/"}) EXPECT_TRUE(IsLexicallyNormal(plain)) << plain;
}

TEST(RecordedSpelling, IsTheNormalFormWithATrailingSeparatorKept) {
  ZpTestDir dir;
  dir.MakeDir("real");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/cwd/./tex/a.tif", "/cwd/tex/a.tif"},
      {"/cwd/tex//a.tif", "/cwd/tex/a.tif"},
      {"/cwd/seq/../tex/a.tif", "/cwd/tex/a.tif"},
      {"/cwd/tex/a.tif/", "/cwd/tex/a.tif/"},
      {"/cwd/tex/.//", "/cwd/tex/"},
      {"/", "/"},
  };
  for (const auto& [path, spelling] : cases) {
    EXPECT_EQ(RecordedSpelling(path), spelling) << path;
    EXPECT_TRUE(IsLexicallyNormal(spelling)) << spelling;
    // A path passes the check exactly when RecordedSpelling leaves it as it is, as
    // "/cwd/tex/a.tif/" and "/" do.
    EXPECT_EQ(IsLexicallyNormal(path), path == spelling) << path;
  }
  // Through a link, ".." leads elsewhere than the folder before it.
  EXPECT_EQ(RecordedSpelling(dir / "link/.//../a.tif"), dir / "link/../a.tif");
}

}  // namespace

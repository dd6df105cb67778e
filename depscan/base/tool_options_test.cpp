/*
 * Tests ToolOptions through a real argument vector. Words builds it, and Parsed builds the options
 * between the start and end of standard-error capture, so each case can compare the exact
 * warnings. The cases cover the kind mask, where the options end, help and version, "-scale"
 * values, and the words taken by "-r" and "-package".
 */
#include "tool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Owns a mutable argument vector built from words; "tracwell" goes in front.
struct Words {
  // The program name goes in first because parsing starts at index 1.
  explicit Words(std::vector<std::string> list) : storage(std::move(list)) {
    storage.insert(storage.begin(), "tracwell");
    // The pointers are taken only after the insert, since growing storage could move the strings;
    // the trailing null mirrors a real argv.
    for (std::string& word : storage) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(storage.size()); }
  char** data() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

struct Parsed {
  // Capture starts before construction, so every warning the constructor prints ends up in errors.
  explicit Parsed(std::vector<std::string> list) : words(std::move(list)) {
    testing::internal::CaptureStderr();
    // Built on the heap because ToolOptions has no default constructor and must be made between
    // the two capture calls; the destructor deletes it.
    options = new ToolOptions(words.count(), words.data());
    errors = testing::internal::GetCapturedStderr();
  }
  ~Parsed() { delete options; }
  Words words;
  ToolOptions* options;
  std::string errors;
};

constexpr uint32_t kAll = 0xFFFFFFFFu;

TEST(ToolOptionsTest, KindOptionsCombineByUnion) {
  struct Case {
    std::vector<std::string> words;
    uint32_t mask;
  } cases[] = {
      {{}, kAll},
      {{"scene.rib"}, kAll},
      {{"-verbose", "scene.rib"}, kAll},
      {{"-shaders"}, 0x21},
      {{"-textures"}, 0x42},
      {{"-textures", "-output"}, 0x46},
      {{"-procedural"}, 0x110},
      {{"-notfound"}, 0x1E0},
      {{"-unresolved"}, 0x40},
      {{"-shaders", "-textures"}, 0x63},
      {{"-shaders", "-all", "-output"}, kAll},
      {{"-output", "-all"}, kAll},
      // The words of the usage text mean what it says.
      {{"-procedurals"}, 0x110},
      {{"-outputs"}, 0x4},
      {{"-conflicts", "-noopenshaders", "-binary"}, kAll},
  };
  for (const Case& c : cases) {
    Parsed parsed(c.words);
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.options->kindMask, c.mask) << label;
    EXPECT_EQ(parsed.errors, "") << label;
  }
}

TEST(ToolOptionsTest, FirstNonOptionWordEndsTheOptions) {
  // Index 0 is "tracwell" and the empty words at 1 and 4 are skipped, so "a.rib" at index 5 is the
  // first input word.
  Parsed parsed({"", "-shaders", "-nosuchoption", "", "a.rib", "-textures", "b.rib"});
  EXPECT_EQ(parsed.options->firstFileIndex, 5);
  EXPECT_EQ(parsed.options->kindMask, 0x21u);
  // An unknown word is skipped alone, with a warning; "-textures" after the
  // first input word is an input path and no option at all.
  EXPECT_EQ(parsed.errors, "kestrow: ignoring unknown option '-nosuchoption'\n");
  // A lone "-" starts with "-" and so counts as an option word, an unknown one.
  Parsed typo({"-texture", "-", "-shaders", "a.rib"});
  EXPECT_EQ(typo.errors, "kestrow: ignoring unknown option '-texture'\n"
                         "kestrow: ignoring unknown option '-'\n");
  EXPECT_EQ(typo.options->kindMask, 0x21u);
  EXPECT_EQ(typo.options->firstFileIndex, 4);
  Parsed none({"-verbose", "-binary", "-order"});
  // There is no input word, so the index equals the word count, here 4.
  EXPECT_EQ(none.options->firstFileIndex, none.words.count());
  EXPECT_TRUE(none.options->verbose);
  EXPECT_TRUE(none.options->binary);
  EXPECT_TRUE(none.options->order);
  // With only the program name, the short path sets index 1.
  EXPECT_EQ(Parsed({}).options->firstFileIndex, 1);
}

// Whichever of help and version comes first returns -1 and ends parsing; the "-scale 7" after "-v"
// is never read, so no error is printed.
TEST(ToolOptionsTest, HelpAndVersionStopParsingAndTheFirstWins) {
  struct Case {
    std::vector<std::string> words;
    bool help, version;
  } cases[] = {
      {{"-h", "-v"}, true, false},        {{"--version", "-h"}, false, true},
      {{"-shaders", "--help"}, true, false}, {{"-v", "-scale", "7"}, false, true},
  };
  for (const Case& c : cases) {
    Parsed parsed(c.words);
    EXPECT_EQ(parsed.options->showHelp, c.help);
    EXPECT_EQ(parsed.options->showVersion, c.version);
    EXPECT_EQ(parsed.errors, "");
  }
  // After the first input word, "-h" is an input path.
  Parsed late({"a.rib", "-h"});
  EXPECT_FALSE(late.options->showHelp);
  // "a.rib" at index 1 ends the loop before "-h" is looked at.
  EXPECT_EQ(late.options->firstFileIndex, 1);
}

// sscanf with %f skips leading blanks and stops at the "x" of "0.3x". "nan" parses, but both range
// comparisons fail, so it is refused.
TEST(ToolOptionsTest, ScaleTakesAFloatBetweenZeroAndOne) {
  const std::string message = "kestrow: '-scale' needs a float value between 0 and 1\n";
  struct Case {
    const char* value;
    float scale;
    bool refused;
  } cases[] = {
      {"0.5", 0.5f, false}, {"0", 0.0f, false},   {"1", 1.0f, false},
      {" 0.25", 0.25f, false}, {"0.3x", 0.3f, false}, {".75", 0.75f, false},
      {"1.5", 1.0f, true},  {"-0.1", 1.0f, true}, {"half", 1.0f, true},
      {"nan", 1.0f, true},  {"", 1.0f, true},
  };
  for (const Case& c : cases) {
    Parsed parsed({"-scale", c.value, "a.rib"});
    EXPECT_FLOAT_EQ(parsed.options->scale, c.scale) << c.value;
    EXPECT_EQ(parsed.errors, c.refused ? message : "") << c.value;
    // The value word is consumed whatever happens.
    EXPECT_EQ(parsed.options->firstFileIndex, 3) << c.value;
  }
  // The refused "2" leaves the earlier 0.5 in place.
  Parsed keeps({"-scale", "0.5", "-scale", "2"});
  EXPECT_FLOAT_EQ(keeps.options->scale, 0.5f);
  Parsed last({"-scale"});
  EXPECT_EQ(last.errors, message);
  EXPECT_FLOAT_EQ(last.options->scale, 1.0f);
}

TEST(ToolOptionsTest, RootsAndPackageTakeTheNextWordWhateverItIs) {
  // Indexes: "-r" at 2 and 4, "-package" at 6, "a.rib" at 8. "-all" is taken as a root and
  // "-shaders" as the directory, so the mask keeps only the 0x42 from "-textures".
  Parsed parsed({"-textures", "-r", "/data", "-r", "-all", "-package", "-shaders", "a.rib"});
  ASSERT_EQ(parsed.options->roots.size(), 2u);
  EXPECT_STREQ(parsed.options->roots[0], "/data");
  EXPECT_STREQ(parsed.options->roots[1], "-all");
  // Compares pointers, not text: the root is the argument vector's own word.
  EXPECT_EQ(parsed.options->roots[0], parsed.words.data()[3]);  // not a copy
  EXPECT_TRUE(parsed.options->package);
  EXPECT_EQ(parsed.options->packageDir, "-shaders");
  EXPECT_EQ(parsed.options->kindMask, 0x42u);
  EXPECT_EQ(parsed.options->firstFileIndex, 8);
  EXPECT_EQ(parsed.errors, "");

  Parsed lastRoot({"-shaders", "-r"});
  EXPECT_EQ(lastRoot.errors, "kestrow: '-r' needs a value\n");
  EXPECT_TRUE(lastRoot.options->roots.empty());
  // The "-r" with no value leaves the kind bits set before it untouched.
  EXPECT_EQ(lastRoot.options->kindMask, 0x21u);

  Parsed lastPackage({"-package"});
  EXPECT_TRUE(lastPackage.options->package);
  EXPECT_EQ(lastPackage.options->packageDir, "");
  // "-package" as the last word returns the word count, so there are no input words.
  EXPECT_EQ(lastPackage.options->firstFileIndex, lastPackage.words.count());
}

}  // namespace

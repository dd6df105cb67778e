#include "held_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_utils.h"
#include "test_support.h"

// Lines through File(), pieces for streams of their own and a file's
// contents come out in the order they were held, each to its stream.
TEST(HeldOutputTest, EverythingComesOutInOrderToItsStream) {
  FILE* out = ZpTemporaryFile();
  FILE* err = ZpTemporaryFile();
  FILE* said = ZpTemporaryFile();
  ASSERT_TRUE(out && err && said);
  std::fputs("from the child\n", said);
  std::fflush(said);
  HeldOutput held;
  std::fputs("line 1\n", held.File());
  held.Add(err, "warning\n", 8);
  held.AddFile(err, fileno(said));
  std::fputs("line 2\n", held.File());
  held.Add(out, "note\n", 5);
  EXPECT_FALSE(held.Empty());
  HeldOutput dropped;
  std::fputs("dropped\n", dropped.File());
  dropped.Add(err, "dropped\n", 8);
  dropped.Discard();
  EXPECT_TRUE(dropped.Empty());
  dropped.WriteTo(out);
  held.WriteTo(out);
  EXPECT_TRUE(held.Empty());
  EXPECT_EQ(ZpFileContents(out), "line 1\nline 2\nnote\n");
  EXPECT_EQ(ZpFileContents(err), "warning\nfrom the child\n");
  for (FILE* file : {out, err, said}) std::fclose(file);
}

// Past the bound that all held output shares (64 MiB), bytes wait in a
// temporary file; none is lost or reordered.
TEST(HeldOutputTest, OutputPastTheSharedBoundIsKeptWhole) {
  FILE* out = ZpTemporaryFile();
  ASSERT_TRUE(out);
  std::string chunk(1 << 20, 'a');
  HeldOutput first, second;
  for (int i = 0; i < 40; ++i) {
    chunk[0] = char('a' + i % 26);
    first.Add(out, chunk.data(), chunk.size());
    chunk[0] = char('A' + i % 26);
    second.Add(out, chunk.data(), chunk.size());
  }
  first.WriteTo(out);
  second.WriteTo(out);
  std::string text = ZpFileContents(out);
  ASSERT_EQ(text.size(), size_t(80) << 20);
  for (int i = 0; i < 80; ++i) {
    char lead = i < 40 ? char('a' + i % 26) : char('A' + (i - 40) % 26);
    EXPECT_EQ(text[size_t(i) << 20], lead) << i;
    EXPECT_EQ(text[(size_t(i) << 20) + 1], 'a') << i;
  }
  std::fclose(out);
}

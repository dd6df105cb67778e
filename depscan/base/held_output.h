// Output kept back until its turn: a listing run writes nothing before every
// input has been read, yet lets go of each stream's tracker as soon as its
// lines are made; a job of a package run says what it says (its children's
// messages too) before the jobs ahead of it have written theirs. What waits
// is held in memory up to a bound shared by every HeldOutput of the process,
// and beyond it in one unlinked temporary file, so that no amount of output
// (a child that writes hundreds of megabytes of messages, say) takes more
// memory than the bound; nothing is lost when no such file can be written,
// it then stays in memory.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

class HeldOutput {
 public:
  HeldOutput();
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Where the lines go until WriteTo; a stdio stream like any other. What
  // is written to it goes to the stream that WriteTo is given.
  FILE* File() { return file_; }

  // Holds `size` bytes for the stream `to`, in order with everything else.
  void Add(FILE* to, const char* bytes, size_t size);
  // Holds what the file `fd` holds from its start to its end (read with
  // pread, a block at a time: never whole in memory), for the stream `to`.
  void AddFile(FILE* to, int fd);

  // Writes everything held, in the order it came: what came through File()
  // to `out`, the rest to its own stream. The held output is empty
  // afterwards.
  void WriteTo(FILE* out);

  // Lets go of everything held without writing it.
  void Discard();

  // True when nothing is held.
  bool Empty() const { return pieces_.empty(); }

 private:
  // A run of bytes for one stream (null: the stream of WriteTo), in memory
  // or in the shared temporary file at `at`.
  struct Piece {
    FILE* to;
    bool spilled;
    off_t at;
    size_t size;
    std::string bytes;
  };

  static ssize_t Take(void* cookie, const char* bytes, size_t size);
  void Keep(FILE* to, const char* bytes, size_t size);

  FILE* file_ = nullptr;
  std::vector<Piece> pieces_;
};

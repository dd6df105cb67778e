#include "held_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "file_utils.h"

namespace {

// What every HeldOutput of the process together keeps in memory at most;
// beyond it, bytes wait in the shared temporary file.
constexpr size_t kMemoryBound = size_t{64} << 20;
constexpr size_t kBlock = size_t{64} << 10;

std::atomic<size_t> heldInMemory{0};

// The temporary file that every HeldOutput spills into: one descriptor for
// the process, each piece at a place of its own (pwrite and pread need no
// lock). -1 until first needed, and for good once it cannot be made.
std::mutex spillLock;
int spillFd = -1;
bool spillTried = false;
std::atomic<off_t> spillEnd{0};

int SpillFile() {
  std::lock_guard<std::mutex> lock(spillLock);
  if (!spillTried) {
    spillTried = true;
    if (FILE* file = ZpTemporaryFile()) {
      spillFd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
      fclose(file);
    }
  }
  return spillFd;
}

bool WriteAllAt(int fd, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

}  // namespace

HeldOutput::HeldOutput() {
  cookie_io_functions_t functions = {};
  functions.write = Take;
  file_ = fopencookie(this, "w", functions);
}

HeldOutput::~HeldOutput() {
  if (file_) fclose(file_);
  file_ = nullptr;
  Discard();
}

ssize_t HeldOutput::Take(void* cookie, const char* bytes, size_t size) {
  static_cast<HeldOutput*>(cookie)->Keep(nullptr, bytes, size);
  return static_cast<ssize_t>(size);
}

void HeldOutput::Add(FILE* to, const char* bytes, size_t size) {
  if (file_) fflush(file_);  // what came before through File() comes first
  Keep(to, bytes, size);
}

void HeldOutput::AddFile(FILE* to, int fd) {
  if (file_) fflush(file_);
  std::string block(kBlock, '\0');
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, &block[0], block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Keep(to, block.data(), size_t(n));
    at += n;
  }
}

// In memory while the shared bound allows, else in the temporary file;
// in memory after all when the file cannot take it.
void HeldOutput::Keep(FILE* to, const char* bytes, size_t size) {
  if (size == 0) return;
  bool fits = heldInMemory.fetch_add(size) + size <= kMemoryBound;
  if (!fits) {
    heldInMemory.fetch_sub(size);
    int fd = SpillFile();
    off_t at = fd < 0 ? 0 : spillEnd.fetch_add(off_t(size));
    if (fd >= 0 && WriteAllAt(fd, bytes, size, at)) {
      Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
      if (last && last->to == to && last->spilled && last->at + off_t(last->size) == at)
        last->size += size;
      else
        pieces_.push_back(Piece{to, true, at, size, std::string()});
      return;
    }
    heldInMemory.fetch_add(size);  // nothing is lost: it stays in memory
  }
  Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
  if (!last || last->to != to || last->spilled) {
    pieces_.push_back(Piece{to, false, 0, 0, std::string()});
    last = &pieces_.back();
  }
  last->bytes.append(bytes, size);
  last->size += size;
}

void HeldOutput::WriteTo(FILE* out) {
  if (file_) fflush(file_);
  std::string block;
  for (const Piece& piece : pieces_) {
    FILE* to = piece.to ? piece.to : out;
    if (!piece.spilled) {
      std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), to);
      continue;
    }
    block.resize(std::min(kBlock, piece.size));
    for (size_t done = 0; done < piece.size;) {
      size_t want = std::min(block.size(), piece.size - done);
      ssize_t n = pread(spillFd, &block[0], want, piece.at + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the file lost what it held: nothing better can be done
      std::fwrite(block.data(), 1, size_t(n), to);
      done += size_t(n);
    }
  }
  Discard();
}

// Lets go of what is held: its memory, and its room in the temporary file.
void HeldOutput::Discard() {
  // What File() still buffers goes too.
  if (file_) std::fflush(file_);
  for (const Piece& piece : pieces_) {
    if (!piece.spilled) {
      heldInMemory.fetch_sub(piece.size);
    } else {
      fallocate(spillFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, piece.at, off_t(piece.size));
    }
  }
  std::vector<Piece>().swap(pieces_);
}

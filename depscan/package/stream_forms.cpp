/*
 * Opens gzip files as stdio streams through fopencookie over zlib, and judges how a stream is
 * stored. AsciiFormOf scans the decompressed bytes with a small state machine for strings, escapes
 * and comments, then IsGzipFile checks the first two bytes to tell gzip from plain.
 * StreamCanBeWritten combines a PATH search for vornex with that form and the tracker's lists to
 * decide whether a stream can be packaged.
 */
#include "stream_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "dependency_tracker.h"
#include "file_utils.h"
#include "tool_options.h"

namespace {

// gzFile as a stdio stream, so that the string-by-string copy reads and
// writes gzip as it reads and writes plain files.
ssize_t GzipRead(void* file, char* buffer, size_t size) {
  // The request is capped at 1 << 30 so it fits the unsigned argument and the int result; a
  // negative zlib result becomes the -1 fopencookie expects for an error.
  int n = gzread(static_cast<gzFile>(file), buffer, unsigned(std::min<size_t>(size, 1 << 30)));
  return n < 0 ? -1 : n;
}

ssize_t GzipWrite(void* file, const char* buffer, size_t size) {
  int n = gzwrite(static_cast<gzFile>(file), buffer, unsigned(std::min<size_t>(size, 1 << 30)));
  // Writing nothing for a non-empty request counts as an error.
  return n <= 0 && size > 0 ? -1 : n;
}

// gzclose also closes the descriptor handed to gzdopen.
int GzipClose(void* file) { return gzclose(static_cast<gzFile>(file)) == Z_OK ? 0 : -1; }

}  // namespace

FILE* OpenGzipFile(const std::string& path, const char* mode) {
  bool writing = mode[0] == 'w';
  int fd = writing ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                   : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return OpenGzipDescriptor(fd, mode);
}

FILE* OpenGzipDescriptor(int fd, const char* mode) {
  bool writing = mode[0] == 'w';
  gzFile gz = gzdopen(fd, mode);
  if (!gz) {
    // The descriptor is closed even on failure, since the caller has handed it over.
    close(fd);
    return nullptr;
  }
  cookie_io_functions_t functions = {};
  // Only one direction is set; the other stays null, so the stream can only be used the way it was
  // opened.
  if (writing)
    functions.write = GzipWrite;
  else
    functions.read = GzipRead;
  functions.close = GzipClose;
  FILE* file = fopencookie(gz, mode, functions);
  // When fopencookie fails, gzclose releases both the zlib state and the descriptor.
  if (!file) gzclose(gz);
  return file;
}

std::string ProgramArgument(const std::string& path) {
  // "-x" becomes "./-x"; an empty path is left empty.
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

bool VornexIsOnPath() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  // "/usr/bin::/opt" checks "/usr/bin/vornex", "./vornex" and "/opt/vornex"; an unset PATH checks
  // only "./vornex".
  for (size_t start = 0;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    std::string program = (folder.empty() ? "." : folder) + "/vornex";
    struct stat info;
    if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(program.c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool StreamCanBeWritten(DependencyTracker& tracker, const std::string& path,
                        const ToolOptions& options) {
  // One that cannot be read at all is reported when it is written.
  if (VornexIsOnPath() || !ZpFileExists(path.c_str()) || AsciiFormOf(path.c_str()) != AsciiForm::None)
    return true;
  // An unchanged stream is copied as it is. (The tracker's lists are not
  // touched: a caller may be walking one.)
  if (tracker.outputs.Size() || tracker.missingTextures.Size()) return false;
  // True only when none of the kinds in the mask has entries in the tracker, that is, nothing in
  // the stream would be rewritten.
  return !(((options.kindMask & Shader) && tracker.shaders.Size()) ||
           ((options.kindMask & Texture) && tracker.textures.Size()) ||
           ((options.kindMask & Stream) && tracker.streams.Size()) ||
           ((options.kindMask & Procedural) && tracker.procedurals.Size()));
}

AsciiForm AsciiFormOf(const char* path) {
  FILE* in = OpenGzipFile(path, "rb");
  if (!in) return AsciiForm::None;
  // zlib reads a file that is no gzip stream as it stands. Read in blocks:
  // a stream may be gigabytes long.
  constexpr size_t kBlock = size_t{1} << 16;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
  bool ascii = true, inString = false, inComment = false, escaped = false;
  // The escape, string and comment state carries over from one block to the next, and reading
  // stops at the first byte that is not ASCII.
  for (size_t n; ascii && (n = std::fread(block.get(), 1, kBlock, in)) > 0;) {
    for (const unsigned char *c = block.get(), *end = c + n; c < end; ++c) {
      // An escape consumes the next byte whatever it is, so "\"" stays inside the string.
      if (escaped) {
        escaped = false;
      } else if (inComment) {
        // A comment ends at a newline or carriage return.
        inComment = *c != '\n' && *c != '\r';
      } else if (inString) {
        if (*c == '\\') escaped = true;
        else if (*c == '"') inString = false;
      } else if (*c == '"') {
        inString = true;
      } else if (*c == '#') {
        inComment = true;
      } else if (*c >= 0x80) {
        ascii = false;
        break;
      }
    }
  }
  // A read error also counts as not ASCII.
  ascii = ascii && !std::ferror(in);
  std::fclose(in);
  if (!ascii) return AsciiForm::None;
  // zlib read a plain file as it stands, so the magic bytes alone tell gzip from plain.
  return IsGzipFile(path) ? AsciiForm::Gzip : AsciiForm::Plain;
}

bool IsPlainAsciiStream(const char* path) { return AsciiFormOf(path) == AsciiForm::Plain; }

bool IsGzipFile(const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (!in) return false;
  int first = std::getc(in);
  int second = std::getc(in);
  std::fclose(in);
  return first == 0x1F && second == 0x8B;
}

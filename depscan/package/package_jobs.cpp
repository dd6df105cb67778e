/*
 * Routes the package's printf-style notes and warnings. Outside an ordered job they go straight to
 * the stream. Inside one, they are formatted into a string and handed to the current job, which
 * holds them for its turn.
 */
#include "package_jobs.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ordered_jobs.h"
#include "process.h"

namespace {

void Say(FILE* to, const char* format, va_list args) {
  OrderedJobs::Job* job = OrderedJobs::Current();
  if (!job) {
    std::vfprintf(to, format, args);
    return;
  }
  // The first vsnprintf consumes args, so a copy is kept for the second pass that fills the
  // string.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  // A format error (negative length) leaves the text empty. The size + 1 bound lets vsnprintf put
  // its terminating NUL in the string's own terminator slot.
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  job->Say(to, std::move(text));
}

}  // namespace

bool InPackageJob() { return OrderedJobs::Current() != nullptr; }

void PackageNote(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(stdout, format, args);
  va_end(args);
}

void PackageWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(stderr, format, args);
  va_end(args);
}

void PackageWarningText(const std::string& text) {
  if (text.empty()) return;
  if (OrderedJobs::Job* job = OrderedJobs::Current()) {
    job->Say(stderr, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void PackageWarningFrom(const ZpCapturedOutput& said) {
  // A negative descriptor means nothing was captured, so there is nothing to say.
  if (said.fd() < 0) return;
  if (OrderedJobs::Job* job = OrderedJobs::Current()) return job->SayFile(stderr, said.fd());
  OrderedJobs::WriteFile(said.fd(), stderr);
}

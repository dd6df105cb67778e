#include "scan_messages.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Set once the first diagnostic of the run has been printed.
std::atomic<bool> diagnosticPrinted{false};

constexpr int kFatal = 3;
constexpr int kFatalStatus = 2;

thread_local ScanJob* currentJob = nullptr;

std::atomic<bool> scansQuiet{false};

std::mutex printing;

void Print(const char* text) {
  std::lock_guard<std::mutex> lock(printing);
  std::fputs(text, stderr);
}

void PrintPieces(const char* const* pieces) {
  std::lock_guard<std::mutex> lock(printing);
  for (int i = 0; i < 3; ++i) {
    if (pieces[i]) std::fputs(pieces[i], stderr);
  }
}

void PrintDiagnostic(const char* text) {
  if (!diagnosticPrinted.exchange(true)) Print(text);
}

// As the scanner's own exit would, once standard error holds everything
// before: output flushed, no clean-up (other threads may still be scanning).
[[noreturn]] void EndRun(int status) {
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(status);
}

// A thread whose scan ended the run waits for the run to end at its turn.
[[noreturn]] void Park() {
  for (;;) pause();
}

}  // namespace

QuietScans::QuietScans() : wasActive_(scansQuiet) { scansQuiet = true; }
QuietScans::~QuietScans() { scansQuiet = wasActive_; }
bool QuietScans::Active() { return scansQuiet; }

ScanJob* ScanJob::Current() { return currentJob; }
void ScanJob::SetCurrent(ScanJob* job) { currentJob = job; }

void ScanJob::SayScan(std::string text, Kind kind) {
  if (kind == kDiagnostic) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (diagnosticSaid_) return;
    diagnosticSaid_ = true;
  }
  Say(stderr, std::move(text), kind);
}

void ScanJob::End(int status, const char* first, const char* second, const char* third) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endStatus_ = status;
    endLine_[0] = first;
    endLine_[1] = second;
    endLine_[2] = third;
    if (live_) {
      PrintPieces(endLine_);
      EndRun(status);
    }
  }
  OrderedJobs::Shared().MarkDone(this);
  Park();
}

void ScanJob::ForgetSaid() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    diagnosticSaid_ = false;
  }
  Restart();
}

void ScanJob::Hold(FILE*, std::string text, int kind) {
  held_.push_back(Message{std::move(text), kind});
}

void ScanJob::Write(FILE*, const std::string& text, int kind) {
  if (kind == kDiagnostic) {
    PrintDiagnostic(text.c_str());
  } else {
    Print(text.c_str());
  }
}

void ScanJob::WriteHeld() {
  for (const Message& message : held_) Write(stderr, message.text, message.kind);
  DiscardHeld();
}

void ScanJob::DiscardHeld() { std::vector<Message>().swap(held_); }

void ScanJob::Released() {
  if (!endStatus_) return;
  PrintPieces(endLine_);
  EndRun(endStatus_);
}

void ScanMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  if (QuietScans::Active()) return;
  if (currentJob) {
    currentJob->SayScan(std::move(text), ScanJob::kPlain);
  } else {
    Print(text.c_str());
  }
}

void ReportFirstParseError(void* /*user*/, int severity, const char* message) {
  if (currentJob && severity == kFatal) {
    // The scanner ends the process once this returns, so it does not
    // return: the message stays valid where it is.
    currentJob->End(kFatalStatus, "tracwell: ", message, "\n");
  }
  if (currentJob) {
    currentJob->SayScan(std::string("tracwell: ") + message + "\n", ScanJob::kDiagnostic);
    return;
  }
  // A fatal message ends the run: it must be seen whatever came before.
  if (QuietScans::Active() && severity != kFatal) return;
  if (diagnosticPrinted.exchange(true) && severity != kFatal) return;
  std::lock_guard<std::mutex> lock(printing);
  std::fprintf(stderr, "tracwell: %s\n", message);
}

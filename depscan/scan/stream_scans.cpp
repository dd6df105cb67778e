#include "stream_scans.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <new>

#include "dependency_tracker.h"
#include "ordered_jobs.h"
#include "out_of_memory.h"

namespace {

// Set once the first diagnostic of the run has been printed.
std::atomic<bool> diagnosticPrinted{false};

constexpr int kFatal = 3;
constexpr int kFatalStatus = 2;
constexpr int kOutOfMemoryStatus = 1;
// Scanned streams waiting for their turn, per thread.
constexpr size_t kWindowPerThread = 4;
// A stream that records no more names than this has its lines made on the
// thread that scanned it, and its tracker let go there: thousands of small
// streams then cost the writing thread only the copy of their lines. A
// larger one's lines are made at its turn, straight into the held output.
constexpr size_t kLinesMadeBeside = 4096;

thread_local StreamScans::Job* currentJob = nullptr;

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

// What the listing writes of the tracker.
std::string LinesOf(const StreamScans::Listing& listing, DependencyTracker& tracker) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&bytes, &size);
  if (!out) throw std::bad_alloc();
  listing(tracker, out);
  // The stream only fails when its memory cannot grow.
  bool whole = std::fclose(out) == 0;
  std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
  if (!whole) throw std::bad_alloc();
  return size ? std::string(bytes, size) : std::string();
}

// A thread whose scan ended the run waits for the run to end at its turn.
[[noreturn]] void Park() {
  for (;;) pause();
}

}  // namespace

struct StreamScans::Job : OrderedJobs::Job {
  enum Kind : int { kPlain, kDiagnostic };

  StreamScans* scans = nullptr;
  Scan scan;
  DependencyTracker* tracker = nullptr;
  // The stream's lines, when the scanning thread made them (tracker is then
  // null).
  std::string lines;
  // Memory ran out while a worker scanned the stream: it is scanned again
  // at its turn, by the writing thread.
  bool again = false;
  // Guarded by mutex_: whether the stream has said a diagnostic (only the
  // first of a stream can be the first of the run), and where the run ends
  // at this stream: the status, and the message that says why (an
  // out-of-memory line, or a fatal diagnostic), in pieces that outlive the
  // scan (nothing is allocated on the way).
  struct Message {
    std::string text;
    int kind;
  };
  std::vector<Message> held;
  bool diagnosticSaid = false;
  int endStatus = 0;
  const char* endLine[3] = {};

  void SayScan(std::string text, Kind kind) {
    if (kind == kDiagnostic) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (diagnosticSaid) return;
      diagnosticSaid = true;
    }
    Say(stderr, std::move(text), kind);
  }

  // The scan ends the run here, with the message in pieces (null ones
  // left out), which must outlive the call; printed when the stream's turn
  // comes.
  [[noreturn]] void End(int status, const char* first, const char* second = nullptr,
                        const char* third = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      endStatus = status;
      endLine[0] = first;
      endLine[1] = second;
      endLine[2] = third;
      if (live_) {
        PrintPieces(endLine);
        EndRun(status);
      }
    }
    OrderedJobs::Shared().MarkDone(this);
    Park();
  }

  // Scanned again from its start: what it held is forgotten.
  void Again() {
    again = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      diagnosticSaid = false;
    }
    Restart();
  }

 protected:
  void Run() override { scans->Run(this); }

  // A stream's messages are few and short (one diagnostic at most): held
  // as they are, with their kind.
  void Hold(FILE*, std::string text, int kind) override {
    held.push_back(Message{std::move(text), kind});
  }

  void Write(FILE*, const std::string& text, int kind) override {
    if (kind == kDiagnostic) {
      PrintDiagnostic(text.c_str());
    } else {
      Print(text.c_str());
    }
  }

  void WriteHeld() override {
    for (const Message& message : held) Write(stderr, message.text, message.kind);
    DiscardHeld();
  }

  void DiscardHeld() override { std::vector<Message>().swap(held); }

  void Released() override {
    if (!endStatus) return;
    PrintPieces(endLine);
    EndRun(endStatus);
  }
};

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
    currentJob->SayScan(std::move(text), StreamScans::Job::kPlain);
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
    currentJob->SayScan(std::string("tracwell: ") + message + "\n",
                        StreamScans::Job::kDiagnostic);
    return;
  }
  // A fatal message ends the run: it must be seen whatever came before.
  if (QuietScans::Active() && severity != kFatal) return;
  if (diagnosticPrinted.exchange(true) && severity != kFatal) return;
  std::lock_guard<std::mutex> lock(printing);
  std::fprintf(stderr, "tracwell: %s\n", message);
}

StreamScans::StreamScans(unsigned threads, Listing listing)
    : threads_(threads),
      listing_(std::move(listing)),
      window_(threads == 0 ? 1 : kWindowPerThread * threads) {}

StreamScans::~StreamScans() {
  for (const auto& job : jobs_) {
    OrderedJobs::Shared().Withdraw(job.get());
    delete job->tracker;
  }
}

unsigned StreamScans::AvailableThreads() { return OrderedJobs::AvailableThreads(); }

void StreamScans::Add(Scan scan) {
  auto job = std::make_unique<Job>();
  job->scans = this;
  job->scan = std::move(scan);
  Job* added = job.get();
  jobs_.push_back(std::move(job));
  // The first stream waits for a second one: a run of one stream needs no
  // thread.
  if (++added_ == 1) {
    unposted_ = added;
  } else {
    if (unposted_) OrderedJobs::Shared().Post(unposted_, threads_);
    unposted_ = nullptr;
    OrderedJobs::Shared().Post(added, threads_);
  }
  while (WriteHead(false)) {
  }
  while (jobs_.size() > window_ && WriteHead(true)) {
  }
}

void StreamScans::Finish() {
  if (!listing_) {
    while (WriteHead(true)) {
    }
    return;
  }
  // Every scan, in turn, its messages written as it comes; then every line,
  // straight to standard output.
  for (const auto& job : jobs_) {
    job->Release();
    WaitFor(job.get());
  }
  held_.WriteTo(stdout);
  while (!jobs_.empty()) {
    WriteJobLines(jobs_.front().get(), stdout);
    jobs_.pop_front();
  }
}

void StreamScans::Run(Job* job) {
  currentJob = job;
  ThrowOnExhaustion(true);
  try {
    job->tracker = job->scan();
    if (listing_ && job->tracker && job->tracker->RecordedNames() <= kLinesMadeBeside) {
      job->lines = LinesOf(listing_, *job->tracker);
      delete job->tracker;
      job->tracker = nullptr;
    }
    job->scan = nullptr;
  } catch (const std::bad_alloc&) {
    if (!OrderedJobs::OnWorker()) job->End(kOutOfMemoryStatus, OutOfMemoryMessage());
    // A worker's memory is what the others left: the writing thread scans
    // the stream again at its turn, and the workers take no more streams.
    delete job->tracker;
    job->tracker = nullptr;
    std::string().swap(job->lines);
    job->Again();
    OrderedJobs::Shared().Starve();
  }
  ThrowOnExhaustion(false);
  currentJob = nullptr;
}

// Writes the first stream once it is scanned (waiting for that when `wait`
// is set, and scanning it here when no thread has taken it); false when
// there was nothing to write.
bool StreamScans::WriteHead(bool wait) {
  if (jobs_.empty()) return false;
  Job* head = jobs_.front().get();
  head->Release();
  if (!wait && !OrderedJobs::Shared().Done(head)) return false;
  WaitFor(head);
  if (listing_) {
    WriteJobLines(head, held_.File());
  } else if (head->tracker && take_) {
    take_(head->tracker);
  } else if (head->tracker) {
    trackers_.push_back(head->tracker);
  }
  head->tracker = nullptr;
  jobs_.pop_front();
  return true;
}

// Waits until a stream that has been released is scanned, scanning it here
// when no thread has taken it yet, or when memory ran out on the worker
// that did (it is written as it goes, so whatever ends it ends the run from
// here).
void StreamScans::WaitFor(Job* job) {
  OrderedJobs::Shared().Finish(job);
  if (!job->again) return;
  job->again = false;
  OrderedJobs::Shared().RunHere(job);
}

void StreamScans::WriteLines(DependencyTracker* tracker, FILE* out) {
  if (!tracker) return;
  listing_(*tracker, out);
  delete tracker;
}

void StreamScans::WriteJobLines(Job* job, FILE* out) {
  if (!job->lines.empty()) std::fwrite(job->lines.data(), 1, job->lines.size(), out);
  std::string().swap(job->lines);
  WriteLines(job->tracker, out);
  job->tracker = nullptr;
}

#include "stream_scans.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "dependency_tracker.h"
#include "ordered_jobs.h"
#include "out_of_memory.h"
#include "scan_messages.h"

namespace {

constexpr int kOutOfMemoryStatus = 1;
// Scanned streams waiting for their turn, per thread.
constexpr size_t kWindowPerThread = 4;
// A stream that records no more names than this has its lines made on the
// thread that scanned it, and its tracker let go there: thousands of small
// streams then cost the writing thread only the copy of their lines. A
// larger one's lines are made at its turn, straight into the held output.
constexpr size_t kLinesMadeBeside = 4096;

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

}  // namespace

struct StreamScans::Job : ScanJob {
  StreamScans* scans = nullptr;
  Scan scan;
  DependencyTracker* tracker = nullptr;
  // The stream's lines, when the scanning thread made them (tracker is then
  // null).
  std::string lines;
  // What the run keeps of the stream, when it keeps no tracker (tracker is
  // then null).
  void* made = nullptr;
  // Memory ran out while a worker scanned the stream: it is scanned again
  // at its turn, by the writing thread.
  bool again = false;

  // Scanned again from its start: what it held is forgotten.
  void Again() {
    again = true;
    ForgetSaid();
  }

 protected:
  void Run() override { scans->Run(this); }
};

StreamScans::StreamScans(unsigned threads, Listing listing)
    : threads_(threads),
      listing_(std::move(listing)),
      window_(threads == 0 ? 1 : kWindowPerThread * threads) {}

StreamScans::~StreamScans() {
  for (const auto& job : jobs_) {
    OrderedJobs::Shared().Withdraw(job.get());
    delete job->tracker;
    if (job->made) take_(job->made);  // its owner lets it go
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
  ScanJob::SetCurrent(job);
  ThrowOnExhaustion(true);
  try {
    job->tracker = job->scan();
    if (listing_ && job->tracker && job->tracker->RecordedNames() <= kLinesMadeBeside) {
      job->lines = LinesOf(listing_, *job->tracker);
      delete job->tracker;
      job->tracker = nullptr;
    } else if (!listing_ && make_ && job->tracker) {
      job->made = make_(*job->tracker);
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
  ScanJob::SetCurrent(nullptr);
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
  } else if (head->made) {
    take_(head->made);
    head->made = nullptr;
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

#include "ordered_jobs.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "crash_handler.h"

namespace {

// As deep as the main thread's stack usually is: nested streams recurse,
// in a scan and in a package's check alike.
constexpr size_t kWorkerStack = size_t{8} << 20;
// Descriptors the run holds whatever its jobs do (standard streams, the
// held output, the package folder), and those one scan is given.
constexpr rlim_t kSharedDescriptors = 16;
constexpr rlim_t kDescriptorsPerScan = 16;
// Under a limit on address space, the workers' stacks take at most this
// part of it.
constexpr rlim_t kStacksShare = 4;

thread_local OrderedJobs::Job* currentJob = nullptr;
thread_local bool onWorker = false;

std::mutex writing;

}  // namespace

bool OrderedJobs::Job::SaidBefore() {
  if (said_++ < skip_) return true;
  if (live_) {
    ++written_;
  } else {
    ++holding_;
  }
  return false;
}

void OrderedJobs::Job::Say(FILE* to, std::string text, int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (SaidBefore()) return;
  if (live_) {
    Write(to, text, kind);
  } else {
    Hold(to, std::move(text), kind);
  }
}

void OrderedJobs::Job::SayFile(FILE* to, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (SaidBefore()) return;
  if (live_) {
    std::lock_guard<std::mutex> writingLock(writing);
    WriteFile(fd, to);
    return;
  }
  if (!held_) held_ = std::make_unique<HeldOutput>();
  held_->AddFile(to, fd);
}

void OrderedJobs::Job::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_) return;
  live_ = true;
  WriteHeld();
  written_ += holding_;
  holding_ = 0;
  Released();
}

void OrderedJobs::Job::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  DiscardHeld();
  skip_ += written_;
  said_ = 0;
  written_ = 0;
  holding_ = 0;
}

void OrderedJobs::Job::Hold(FILE* to, std::string text, int) {
  if (!held_) held_ = std::make_unique<HeldOutput>();
  held_->Add(to, text.data(), text.size());
}

void OrderedJobs::Job::Write(FILE* to, const std::string& text, int) {
  std::lock_guard<std::mutex> lock(writing);
  std::fwrite(text.data(), 1, text.size(), to);
}

void OrderedJobs::Job::WriteHeld() {
  if (!held_) return;
  {
    std::lock_guard<std::mutex> lock(writing);
    held_->WriteTo(stderr);  // each piece goes to the stream it was said to
  }
  held_.reset();
}

void OrderedJobs::Job::DiscardHeld() { held_.reset(); }

void OrderedJobs::WriteFile(int fd, FILE* to) {
  char block[1 << 14];
  ssize_t n;
  for (off_t at = 0; (n = pread(fd, block, sizeof block, at)) > 0; at += n)
    std::fwrite(block, 1, size_t(n), to);
}

OrderedJobs::OrderedJobs() {
  maxWorkers_ = AvailableThreads();
  struct rlimit space;
  if (maxWorkers_ > 0 && getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    // Each arena of its own would reserve far more address space than a
    // worker's work takes.
    mallopt(M_ARENA_MAX, 1);
  }
}

OrderedJobs& OrderedJobs::Shared() {
  static OrderedJobs* pool = new OrderedJobs();
  return *pool;
}

OrderedJobs::Job* OrderedJobs::Current() { return currentJob; }

bool OrderedJobs::OnWorker() { return onWorker; }

unsigned OrderedJobs::AvailableThreads() {
  unsigned processors = 1;
  cpu_set_t set;
  // (sysconf reads a file of /sys for the count: only when it is needed.)
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&set));
  } else if (long online = sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
    processors = static_cast<unsigned>(online);
  }
  // Each scan holds descriptors of its own (its stream, the nested streams
  // it is inside, a folder being listed): under a low limit, scans side by
  // side must not take what one scan after another would have had.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    rlim_t room = files.rlim_cur > kSharedDescriptors ? files.rlim_cur - kSharedDescriptors : 0;
    rlim_t fitting = room / kDescriptorsPerScan;
    if (fitting < processors) processors = static_cast<unsigned>(fitting);
  }
  // Each worker's stack is address space taken whole when it starts.
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    rlim_t fitting = space.rlim_cur / kStacksShare / kWorkerStack;
    if (fitting < processors) processors = static_cast<unsigned>(fitting);
  }
  // One processor gains nothing from a worker: the calling thread works.
  return processors > 1 ? processors : 0;
}

bool OrderedJobs::MayTake() const {
  return !queue_.empty() && running_ < queue_.front()->limit_;
}

void OrderedJobs::Post(Job* job, unsigned workers) {
  if (workers == 0) return;  // Finish runs it
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (starved_) return;
    job->limit_ = workers;
    job->queued_ = true;
    queue_.push_back(job);
  }
  StartWorkers();
  work_.notify_one();
}

void OrderedJobs::StartWorkers() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!starved_ && !cannotStart_ && workers_ < maxWorkers_ && !queue_.empty() &&
         idle_ < queue_.size() && workers_ < queue_.front()->limit_) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    pthread_t worker;
    int failed = pthread_create(&worker, &attributes, Work, this);
    pthread_attr_destroy(&attributes);
    if (failed) {
      // Fewer workers, or none: the waiting threads run what they leave.
      cannotStart_ = true;
      return;
    }
    pthread_detach(worker);
    ++workers_;
    ++idle_;
  }
}

void* OrderedJobs::Work(void* self) {
  auto* pool = static_cast<OrderedJobs*>(self);
  ZpPrepareThreadForCrashReports();
  onWorker = true;
  std::unique_lock<std::mutex> lock(pool->mutex_);
  for (;;) {
    pool->work_.wait(lock, [&] { return pool->starved_ || pool->MayTake(); });
    if (pool->starved_) break;
    Job* job = pool->queue_.front();
    pool->queue_.pop_front();
    job->queued_ = false;
    job->taken_ = true;
    --pool->idle_;
    ++pool->running_;
    lock.unlock();
    pool->RunHere(job);
    lock.lock();
    --pool->running_;
    ++pool->idle_;
    // A job that waited for a free worker may be taken now.
    if (pool->MayTake()) pool->work_.notify_one();
  }
  --pool->workers_;
  --pool->idle_;
  return nullptr;
}

void OrderedJobs::RunHere(Job* job) {
  Job* outer = currentJob;
  currentJob = job;
  job->Run();
  currentJob = outer;
  MarkDone(job);
}

void OrderedJobs::MarkDone(Job* job) {
  bool waitedFor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->done_ = true;
    waitedFor = job->waitedFor_;  // the job may be gone once the lock is let go
  }
  // Only a thread that waits for this job is woken: the thread writing in
  // order waits for one job at a time, and would otherwise wake at the end
  // of every other.
  if (waitedFor) finished_.notify_all();
}

bool OrderedJobs::Done(Job* job) {
  std::lock_guard<std::mutex> lock(mutex_);
  return job->done_;
}

// Takes the job out of the queue unless a worker has it; true when it was
// not taken yet (it is now the caller's).
bool OrderedJobs::TakeBack(Job* job) {
  if (job->done_ || job->taken_) return false;
  if (job->queued_) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it != job) continue;
      queue_.erase(it);
      break;
    }
    job->queued_ = false;
  }
  job->taken_ = true;
  return true;
}

void OrderedJobs::Finish(Job* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (TakeBack(job)) {
    lock.unlock();
    RunHere(job);
    return;
  }
  job->waitedFor_ = true;
  finished_.wait(lock, [&] { return job->done_; });
}

void OrderedJobs::Withdraw(Job* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (TakeBack(job)) {
    job->done_ = true;
    return;
  }
  job->waitedFor_ = true;
  finished_.wait(lock, [&] { return job->done_; });
}

void OrderedJobs::Starve() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    starved_ = true;
    // What no worker took is run by the threads that wait for it.
    for (Job* job : queue_) job->queued_ = false;
    queue_.clear();
  }
  work_.notify_all();
}

namespace {

class IndexedJob : public OrderedJobs::Job {
 public:
  IndexedJob(const std::function<void(size_t)>& job, size_t index) : job_(job), index_(index) {}

 protected:
  void Run() override { job_(index_); }

 private:
  const std::function<void(size_t)>& job_;
  size_t index_;
};

}  // namespace

void OrderedJobs::RunAll(size_t count, unsigned workers, const std::function<void(size_t)>& job) {
  if (workers > count) workers = unsigned(count);
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::vector<std::unique_ptr<IndexedJob>> jobs;
  jobs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    jobs.push_back(std::make_unique<IndexedJob>(job, i));
    Post(jobs.back().get(), workers);
  }
  // Each job's messages in turn: those it held, then the rest as it says
  // them, while later jobs run on.
  for (const auto& each : jobs) {
    each->Release();
    Finish(each.get());
  }
}

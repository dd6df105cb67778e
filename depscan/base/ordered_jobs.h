// The run's worker threads, and the jobs they run side by side while the
// run reads as if the jobs ran one after another in order: what a job says
// is held until its turn comes (Release), then written in the order it was
// said, and from then on written as it comes. The workers are started once,
// when first needed, and serve every step of the run that shares out work:
// the scans of the input streams, and the package's rewrites, copies and
// checks. A job that no worker has taken when its turn comes runs on the
// thread that waits for it, so a short job never waits for a thread.
//
// Under a limit on address space the workers are fewer (their stacks must
// leave the work its room) and share one malloc arena; once memory runs out
// on a worker, the workers stop taking jobs and the waiting thread runs the
// rest (Starve).
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "held_output.h"

class OrderedJobs {
 public:
  class Job {
   public:
    Job() = default;
    virtual ~Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Writes `text` to `to` once the job's turn has come; before that it is
    // held. `kind` is the job's own mark for Hold and Write.
    void Say(FILE* to, std::string text, int kind = 0);
    // The same for what the file `fd` holds, read a block at a time.
    void SayFile(FILE* to, int fd);
    // The job's turn: writes what is held; from here on messages go out as
    // they come.
    void Release();
    // Forgets what is held, for a job that runs again from its start: of
    // what the next run says, what already went out is not written again.
    void Restart();

   protected:
    friend class OrderedJobs;
    virtual void Run() = 0;
    // Holding and writing, called under mutex_. By default a message's
    // bytes are held in a HeldOutput (bounded memory, see held_output.h)
    // and written as they are, under a lock that every job's writing
    // shares; `kind` is not looked at.
    virtual void Hold(FILE* to, std::string text, int kind);
    virtual void Write(FILE* to, const std::string& text, int kind);
    // Writes everything held, or lets it go unwritten.
    virtual void WriteHeld();
    virtual void DiscardHeld();
    // Called by Release, under mutex_, once what was held is written.
    virtual void Released() {}

    std::mutex mutex_;  // guards live_ and what is held
    bool live_ = false;

   private:
    // Whether this message went out in an earlier run of the job.
    bool SaidBefore();

    std::unique_ptr<HeldOutput> held_;  // made when first needed
    size_t said_ = 0;     // messages of this run of the job
    size_t written_ = 0;  // of them, those that went out
    size_t skip_ = 0;     // messages that went out in an earlier run
    size_t holding_ = 0;  // messages held now
    // Guarded by the pool's mutex.
    unsigned limit_ = 0;  // workers that may run jobs beside this one
    bool queued_ = false;
    bool taken_ = false;
    bool done_ = false;
    bool waitedFor_ = false;  // a thread waits for its end (finished_)
  };

  // Writes what the file `fd` holds, from its start, to `to`, a block at a
  // time.
  static void WriteFile(int fd, FILE* to);

  // The run's pool (never destroyed: workers may wait in it at exit).
  static OrderedJobs& Shared();
  // The job running on the calling thread; null outside one.
  static Job* Current();
  // True on a worker thread of the pool.
  static bool OnWorker();

  // The worker threads a run may use: one per processor it may run on, as
  // far as the limit on open descriptors leaves room for a stream's scan
  // each, and a limit on address space for their stacks; 0 (everything on
  // the calling thread) for a single processor.
  static unsigned AvailableThreads();

  // Hands the job to the workers, of which at most `workers` run jobs at
  // once (started as needed); with 0 it runs when Finish is called.
  void Post(Job* job, unsigned workers);
  // True once the job has run.
  bool Done(Job* job);
  // Waits until the job has run, running it here when no worker took it.
  void Finish(Job* job);
  // Runs the job on the calling thread, now.
  void RunHere(Job* job);
  // Marks the job run: for a job that ends the run from a thread that then
  // waits for the end.
  void MarkDone(Job* job);
  // Takes back a job that no worker has taken (it will not run), or waits
  // for its end.
  void Withdraw(Job* job);
  // Memory ran out on a worker: no worker takes a job from here on, and
  // those waiting for work end; the waiting threads run the rest.
  void Starve();

  // Runs job(0) .. job(count - 1), each as a job, on up to `workers`
  // workers (0 or 1: on the calling thread, one after another, messages as
  // they come) and returns once all have run.
  void RunAll(size_t count, unsigned workers, const std::function<void(size_t)>& job);

 private:
  OrderedJobs();
  static void* Work(void* self);
  void StartWorkers();
  bool MayTake() const;
  bool TakeBack(Job* job);

  std::mutex mutex_;
  std::condition_variable work_;      // a job was queued, or the pool starved
  std::condition_variable finished_;  // a job has run
  std::deque<Job*> queue_;            // posted, not yet taken
  unsigned workers_ = 0;   // started and not ended
  unsigned running_ = 0;   // workers running a job
  unsigned idle_ = 0;      // workers waiting for a job
  unsigned maxWorkers_ = 0;
  bool starved_ = false;
  bool cannotStart_ = false;
};

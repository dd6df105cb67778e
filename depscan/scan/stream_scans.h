// The scans of a run's input streams. Streams are scanned side by side on
// up to a given number of threads (a tracker and its tables stay on the
// thread that scans it), yet the run reads as if they were scanned one after
// another in input order: what a scan prints (ScanMessage,
// ReportFirstParseError) is held until every earlier stream has been
// written, the first diagnostic of the run is the first in input order, and
// a scan that ends the run (a fatal scanner error, memory running out) ends
// it when its turn comes, after everything before it. In a listing run each
// stream's lines are made, and its tracker deleted, as soon as its turn
// comes (a small stream's by the thread that scanned it, right after the
// scan); nothing reaches standard output before every stream is scanned.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "held_output.h"

class DependencyTracker;

// The trackers of a run, one per input stream, in the order the streams were
// opened; owned by the caller.
using TrackerList = std::vector<DependencyTracker*>;

class StreamScans {
 public:
  // Opens and scans one stream; the tracker, or null when the stream could
  // not be opened.
  using Scan = std::function<DependencyTracker*()>;
  // Writes one stream's lines to the stream given. Called on the thread that
  // scanned the stream, or on the calling one: several run at once.
  using Listing = std::function<void(DependencyTracker&, FILE*)>;

  // threads: 0 scans every stream on the calling thread. listing: null
  // keeps the trackers, in input order, for the caller (Trackers).
  StreamScans(unsigned threads, Listing listing);
  ~StreamScans();
  StreamScans(const StreamScans&) = delete;
  StreamScans& operator=(const StreamScans&) = delete;

  // The next stream, in input order. May wait while many streams before it
  // have not been written yet, so that what is held stays small.
  void Add(Scan scan);
  // Waits for every scan and writes what is left, in input order.
  void Finish();

  // The trackers of a run that keeps them, in input order.
  TrackerList& Trackers() { return trackers_; }

  // A run that keeps, of each stream, only what `make` makes of its
  // tracker: made on the thread that scanned the stream (which deletes the
  // tracker), and handed to `take` at the stream's turn, in input order, on
  // the calling thread; take owns it.
  using Make = std::function<void*(DependencyTracker&)>;
  using Take = std::function<void(void*)>;
  void KeepWhatIsMade(Make make, Take take) {
    make_ = std::move(make);
    take_ = std::move(take);
  }

  // The worker threads a run may use (OrderedJobs::AvailableThreads); 0
  // scans every stream on the calling thread.
  static unsigned AvailableThreads();

  struct Job;

 private:
  friend struct Job;
  void Run(Job* job);
  bool WriteHead(bool wait);
  void WaitFor(Job* job);
  void WriteLines(DependencyTracker* tracker, FILE* out);
  void WriteJobLines(Job* job, FILE* out);

  unsigned threads_;
  Listing listing_;
  size_t window_;
  // The jobs not yet written, in input order; they run on the run's
  // workers (OrderedJobs), all but a first one that waits for a second.
  std::deque<std::unique_ptr<Job>> jobs_;
  Job* unposted_ = nullptr;
  size_t added_ = 0;
  TrackerList trackers_;
  Make make_;
  Take take_;
  HeldOutput held_;
};

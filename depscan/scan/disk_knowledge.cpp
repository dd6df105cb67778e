/*
 * Keeps one store per run of what is known about directories: records are found by path text
 * through a hash index into a deque, whose growth leaves earlier records where they are, and each
 * record holds a state, a parent stamp and the latest listing. Record, StateOf, Learn and Listing
 * each hold the one lock briefly; ReadListing takes it before and after the slow read, marking the
 * record as being read so that one thread lists a directory at a time. TIFF answers sit under a
 * lock of their own.
 */
#include "disk_knowledge.h"

#include <algorithm>
#include <string>

namespace {

// What is kept stays small whatever the streams name: past these bounds
// names are asked of the system one by one.
constexpr uint32_t kMaxDirectories = 1 << 16;
constexpr size_t kMaxNamesPerListing = size_t{1} << 18;
constexpr size_t kMaxListedNames = size_t{1} << 20;
// A directory that keeps changing under the run is asked name by name.
constexpr uint8_t kMaxReads = 8;
constexpr size_t kMaxTiffAnswers = size_t{1} << 18;

}  // namespace

DiskKnowledge& DiskKnowledge::Run() {
  static DiskKnowledge* run = new DiskKnowledge;  // outlives every thread
  return *run;
}

DiskKnowledge::DiskKnowledge() : index_(32, 0.75f) {}

DiskKnowledge::~DiskKnowledge() = default;

DiskKnowledge::Directory* DiskKnowledge::Record(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t position = 0;
  if (index_.Find(text, static_cast<uint32_t>(length), &position)) return &records_[position];
  // Past the bound the caller gets no record, and its names go to the system one by one.
  if (index_.count >= kMaxDirectories) return nullptr;
  index_.Insert(text, static_cast<uint32_t>(length), records_.size());
  records_.emplace_back();
  return &records_.back();
}

DiskKnowledge::State DiskKnowledge::StateOf(Directory* directory, DirectoryStamp* parentStamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  *parentStamp = directory->parentStamp;
  return directory->state;
}

void DiskKnowledge::Learn(Directory* directory, State state, const DirectoryStamp& parentStamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  directory->state = state;
  directory->parentStamp = parentStamp;
}

const DirectoryListing* DiskKnowledge::Listing(Directory* directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  return directory->listing;
}

const DirectoryListing* DiskKnowledge::ReadListing(Directory* directory, const char* text,
                                                   size_t length,
                                                   const DirectoryListing* stale, bool* busy) {
  size_t room = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A listing other than the one the caller found stale (or any listing, when stale is null) is
    // already there, so it is returned unread.
    if (directory->listing != stale) return directory->listing;
    if (directory->reading && busy) *busy = true;
    if (directory->reading || directory->unlistable || listedNames_ >= kMaxListedNames) {
      return nullptr;
    }
    // Counted before each read: with kMaxReads of 8, the ninth attempt marks the directory
    // unlistable for the rest of the run.
    if (++directory->reads > kMaxReads) {
      directory->unlistable = true;
      return nullptr;
    }
    directory->reading = true;
    // With 1,000,000 names already listed, room is 48,576 rather than 262,144; a larger directory
    // then fails Read and becomes unlistable.
    room = std::min(kMaxNamesPerListing, kMaxListedNames - listedNames_);
  }
  // Read without the lock: other threads ask the system meanwhile.
  auto listing = std::make_unique<DirectoryListing>();
  bool read = listing->Read(std::string(text, length), room);
  std::lock_guard<std::mutex> lock(mutex_);
  directory->reading = false;
  if (!read) {
    // A failed read is not retried; later calls return null at once.
    directory->unlistable = true;
    return nullptr;
  }
  listedNames_ += listing->Size();
  // The earlier listing stays owned by listings_, so threads still reading it keep a valid
  // pointer.
  directory->listing = listing.get();
  listings_.push_back(std::move(listing));
  return directory->listing;
}

int DiskKnowledge::TiffVerdict(const std::string& path, const DirectoryStamp& now) {
  std::lock_guard<std::mutex> lock(tiffMutex_);
  auto known = tiffAnswers_.find(path);
  // No answer, or one taken when the file had another stamp, gives 0, and the caller reads the
  // file.
  if (known == tiffAnswers_.end() || !known->second.stamp.Matches(now)) return 0;
  return known->second.tiff ? 1 : -1;
}

void DiskKnowledge::LearnTiff(const std::string& path, const DirectoryStamp& stamp, bool tiff) {
  // A file changed within the clock's last tick may change again unseen.
  if (!stamp.reliable) return;
  std::lock_guard<std::mutex> lock(tiffMutex_);
  // At the bound only paths already known are updated; new ones are dropped.
  if (tiffAnswers_.size() >= kMaxTiffAnswers && !tiffAnswers_.count(path)) return;
  tiffAnswers_[path] = TiffAnswer{stamp, tiff};
}

void DiskKnowledge::Forget() {
  {
    // The TIFF lock is let go before the other is taken, so the two are never held together.
    std::lock_guard<std::mutex> lock(tiffMutex_);
    tiffAnswers_.clear();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  index_.Clear(false);
  records_.clear();
  listings_.clear();
  listedNames_ = 0;
}

#include "ordered_jobs.h"

#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "file_utils.h"
#include "test_support.h"

namespace {

constexpr unsigned kWorkers = 4;
constexpr size_t kJobs = 24;

}  // namespace

// Jobs that end in the reverse of their order (the first takes longest) say
// what they say in their order, each message on its stream, a file's
// contents among them; jobs run side by side; and the workers, started for
// the first batch, serve every later one: no thread is started per batch.
TEST(OrderedJobsTest, MessagesInJobOrderOnWorkersStartedOnce) {
  FILE* out = ZpTemporaryFile();
  FILE* err = ZpTemporaryFile();
  FILE* said = ZpTemporaryFile();
  std::fputs("<file>", said);
  std::fflush(said);
  std::string expectedOut, expectedErr;
  std::mutex mutex;
  std::set<long> threads;  // that ran a job, by kernel id (not reused soon)
  for (int batch = 0; batch < 5; ++batch) {
    std::atomic<int> running{0}, mostRunning{0};
    OrderedJobs::Shared().RunAll(kJobs, kWorkers, [&](size_t i) {
      int now = ++running;
      for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(syscall(SYS_gettid));
      }
      OrderedJobs::Job* job = OrderedJobs::Current();
      ASSERT_NE(job, nullptr);
      job->Say(out, "o" + std::to_string(i) + "\n");
      usleep(useconds_t((kJobs - i) * 300));
      job->Say(err, "e" + std::to_string(i) + "\n");
      if (i % 5 == 0) job->SayFile(err, fileno(said));
      --running;
    });
    EXPECT_GT(mostRunning, 1) << "batch " << batch;
    // The workers, and the waiting thread with a job that none took.
    EXPECT_LE(mostRunning, int(kWorkers) + 1) << "batch " << batch;
    for (size_t i = 0; i < kJobs; ++i) {
      expectedOut += "o" + std::to_string(i) + "\n";
      expectedErr += "e" + std::to_string(i) + "\n" + (i % 5 == 0 ? "<file>" : "");
    }
  }
  EXPECT_EQ(ZpFileContents(out), expectedOut);
  EXPECT_EQ(ZpFileContents(err), expectedErr);
  EXPECT_LE(threads.size(), kWorkers + 1);
  EXPECT_EQ(OrderedJobs::Current(), nullptr);
  for (FILE* file : {out, err, said}) std::fclose(file);
}

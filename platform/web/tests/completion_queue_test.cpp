// The host's worker threads (page threads, extension completions): every job posted runs once,
// jobs run side by side up to the number of threads however they are posted, and drain and the end
// of the queue wait for what is queued.
#include "platform/web/completion_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qm::http {
namespace {

TEST(CompletionQueue, RunsEveryJobOnceAndDrainWaitsForThem) {
  std::atomic<int> ran{0};
  CompletionQueue queue(3);
  for (int i = 0; i < 500; ++i)
    queue.post([&] {
      ran.fetch_add(1);
      // A job posted by a job is waited for too.
      queue.post([&] { ran.fetch_add(1000); });
    });
  queue.drain();
  EXPECT_EQ(ran.load(), 500 * 1001);
}

TEST(CompletionQueue, TheEndRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    CompletionQueue queue(1);
    for (int i = 0; i < 50; ++i) queue.post([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

// As many jobs as threads that each wait for the others all run at once: a job posted while
// another thread is on its way to a job, or while the others run, still gets a thread of its own.
TEST(CompletionQueue, JobsRunSideBySideUpToTheThreads) {
  struct Case {
    const char* name;
    bool waitForEachStart;  // post the next job only once the one before runs
  };
  for (const Case& c : {Case{"posted at once", false}, Case{"posted one by one while the others run", true}}) {
    SCOPED_TRACE(c.name);
    constexpr int kThreads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    CompletionQueue queue(kThreads);
    auto job = [&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    };
    auto waitStarted = [&](int n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= n; });
    };
    for (int i = 1; i <= kThreads; ++i) {
      queue.post(job);
      if (c.waitForEachStart) {
        EXPECT_TRUE(waitStarted(i)) << "job " << i << " runs beside the ones before it";
      }
    }
    EXPECT_TRUE(waitStarted(kThreads)) << "every job runs while the others wait";
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    queue.drain();
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, kThreads);
  }
}

}  // namespace
}  // namespace qm::http

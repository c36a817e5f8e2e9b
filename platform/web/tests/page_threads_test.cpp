// The page threads: a thread is started for each page that finds none free, up to the most, so that
// pages that do not end hold only their own threads; past the most, pages wait in a queue of
// bounded length and a page past it is refused at once; drain and the end wait for what is queued;
// threads idle past a time end, but for a few.
#include "platform/web/page_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qm::http {
namespace {

// Jobs that hold their thread until released, counting those that run.
class Holds {
 public:
  std::function<void()> job() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  void awaitRunning(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ >= count; });
  }
  int running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool released_ = false;
};

TEST(PageThreads, EachJobFindsAThreadUpToTheMostThenWaitsInABoundedQueue) {
  Holds holds;
  std::atomic<int> quick{0};
  PageThreads threads(40, 2);
  // Forty jobs that never end on their own all run at once, each on a thread started for it.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(threads.tryPost(holds.job())) << i;
  holds.awaitRunning(40);
  EXPECT_EQ(threads.threadCount(), 40u);
  // At the most, two more wait for a thread; the next is refused at once.
  EXPECT_TRUE(threads.tryPost([&] { quick.fetch_add(1); }));
  EXPECT_TRUE(threads.tryPost([&] { quick.fetch_add(1); }));
  EXPECT_FALSE(threads.tryPost([&] { quick.fetch_add(100); }));
  EXPECT_EQ(quick.load(), 0);
  holds.release();
  threads.drain();
  EXPECT_EQ(quick.load(), 2);
  EXPECT_EQ(threads.threadCount(), 40u);
}

TEST(PageThreads, FreeThreadsAreUsedBeforeNewOnesAreStarted) {
  std::atomic<int> ran{0};
  PageThreads threads(100, 0);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(threads.tryPost([&] { ran.fetch_add(1); }));
    threads.drain();  // each job ends before the next comes: one thread serves them all
  }
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_EQ(threads.threadCount(), 1u);
}

TEST(PageThreads, TheEndRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    PageThreads threads(1, 50);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.tryPost([&] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 50);
}

// Whether `count` reaches `atLeast` within ten seconds.
bool ranWithin(const std::atomic<int>& count, int atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < atLeast && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return count.load() >= atLeast;
}

// A job that steps aside (its page waits on its client) holds no place among the most: with one
// thread, a job queued before the first steps aside runs once it does, as does one posted while it
// waits; once it steps back, the most holds again. No more jobs stand aside at once than the most
// threads (one here): a second step aside is refused.
TEST(PageThreads, AJobThatStepsAsideLetsQueuedJobsRun) {
  Holds holds;
  std::atomic<int> quick{0};
  PageThreads threads(1, 4);
  std::mutex mutex;
  std::condition_variable changed;
  enum class Step { Started, GoAside, Aside, GoBack } step = Step::Started;
  bool started = false;
  std::atomic<bool> stoodAside{false}, secondRefused{false};
  auto moveTo = [&](Step next) {
    std::lock_guard<std::mutex> lock(mutex);
    step = next;
    changed.notify_all();
  };
  auto awaitStep = [&](Step wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step == wanted || step == Step::GoBack; });
  };
  // A failed check still lets the first job end, so that the threads' end does not wait for it.
  struct Ending {
    std::function<void()> end;
    ~Ending() { end(); }
  } ending{[&] {
    moveTo(Step::GoBack);
    holds.release();
  }};
  ASSERT_TRUE(threads.tryPost([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      started = true;
      changed.notify_all();
    }
    awaitStep(Step::GoAside);
    stoodAside = threads.stepAside();
    secondRefused = !threads.stepAside();
    moveTo(Step::Aside);
    awaitStep(Step::GoBack);
    if (stoodAside) threads.stepBack();
    holds.job()();
  }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  ASSERT_TRUE(threads.tryPost([&] { quick.fetch_add(1); }));  // queued: the one thread is busy
  moveTo(Step::GoAside);
  awaitStep(Step::Aside);
  ASSERT_TRUE(stoodAside);
  EXPECT_TRUE(secondRefused) << "more jobs stood aside than the most threads";
  ASSERT_TRUE(ranWithin(quick, 1)) << "the queued job waited for the job aside";
  ASSERT_TRUE(threads.tryPost([&] { quick.fetch_add(1); }));
  ASSERT_TRUE(ranWithin(quick, 2)) << "a job posted meanwhile waited for the job aside";
  EXPECT_EQ(threads.threadCount(), 2u);
  moveTo(Step::GoBack);
  holds.awaitRunning(1);
  // Back at the most: the second thread runs the next quick job, no third is started.
  ASSERT_TRUE(threads.tryPost([&] { quick.fetch_add(1); }));
  EXPECT_TRUE(ranWithin(quick, 3));
  EXPECT_EQ(threads.threadCount(), 2u);
  holds.release();
  threads.drain();
}

// After a burst, threads idle past the time end but for the kept ones; pages that come later find
// threads again, and the end still joins every thread.
TEST(PageThreads, IdleThreadsBeyondTheKeptOnesEnd) {
  Holds holds;
  std::atomic<int> ran{0};
  PageThreads threads(16, 100, PageThreads::IdleEnd{std::chrono::milliseconds(50), 2});
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(threads.tryPost(holds.job())) << i;
  holds.awaitRunning(8);
  EXPECT_EQ(threads.threadCount(), 8u);
  holds.release();
  threads.drain();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (threads.threadCount() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads.threadCount(), 2u);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(threads.tryPost([&] { ran.fetch_add(1); }));
  threads.drain();
  EXPECT_EQ(ran.load(), 100);
}

TEST(PageThreads, TheDefaultMostIsManyPerProcessor) {
  EXPECT_GE(PageThreads::defaultMaxThreads(), 100u);
  EXPECT_GE(PageThreads::defaultMaxThreads(), 25u * std::thread::hardware_concurrency());
}

}  // namespace
}  // namespace qm::http

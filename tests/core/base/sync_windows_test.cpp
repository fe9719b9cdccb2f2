// The Windows lock and condition variable: exclusion, a wake that reaches its waiter, and
// timed waits that end at their deadline, not before.
#include "core/base/sync.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// Puts the lock and the condition variable under real threads, with plain variables guarded only
// by the lock, so lost exclusion shows as a wrong count. Threads are joined before the results
// they write are read without the lock. The waits use a predicate, which covers both a change made
// before the wait and a wake without one.
TEST(WindowsSync, TheLockLetsOneThreadInAtATime) {
  Mutex lock;
  long counter = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  // Destroying a jthread joins it, so counter is final here.
  threads.clear();
  EXPECT_EQ(counter, 8 * 20000);
  ASSERT_TRUE(lock.try_lock());
  std::jthread([&] { EXPECT_FALSE(lock.try_lock()); }).join();
  lock.unlock();
}

TEST(WindowsSync, AWakeReachesEveryWaiter) {
  Mutex lock;
  ConditionVariable changed;
  bool go = false;
  int woken = 0;
  std::vector<std::jthread> waiters;
  for (int t = 0; t < 4; ++t) {
    waiters.emplace_back([&] {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return go; });
      ++woken;
    });
  }
  // Gives the waiters time to fall asleep; the result does not depend on it, as a late one finds
  // go already set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard guard(lock);
    go = true;
  }
  changed.notify_all();
  waiters.clear();
  EXPECT_EQ(woken, 4);
}

TEST(WindowsSync, ATimedWaitEndsAtItsDeadlineWithWhatItWaitsFor) {
  struct Case {
    const char* name;
    bool set_meanwhile;
    bool want;
  };
  for (const Case& c : {Case{"nothing happens", false, false}, Case{"set by another thread", true, true}}) {
    SCOPED_TRACE(c.name);
    Mutex lock;
    ConditionVariable changed;
    bool set = false;
    // Declared after the lock, condition and flag, so it is joined before they are destroyed.
    std::jthread setter;
    if (c.set_meanwhile) {
      setter = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(lock);
        set = true;
        changed.notify_one();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock guard(lock);
    const bool got = changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return set; });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, c.want);
    if (!c.want) {
      EXPECT_GE(waited, std::chrono::milliseconds(300));
    }
  }
}

}  // namespace
}  // namespace varnalo::core

// Processors and worker threads: the count follows the affinity mask, and a refused
// thread start is a value, with no thread of the group running its work.
#include "core/base/threads.h"

#include <sched.h>

#include <atomic>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(Processors, FollowTheAffinityMaskAsTasksetSetsIt) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t seen = processors_available();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(processors_available(), static_cast<std::size_t>(CPU_COUNT(&saved)));

  ScopedThreadCalls restore;
  thread_calls().processors = [] { return std::size_t{0}; };  // unreadable
  EXPECT_EQ(processors_available(), 1u);
}

TEST(WorkerThreads, ARefusedStartRunsNothingAndSaysWhy) {
  ScopedThreadCalls restore;
  static std::atomic<int> starts;
  starts = 0;
  // The third start is refused, as under a limit of processes or memory.
  thread_calls().start = [](std::function<void()> body) -> std::expected<std::jthread, std::error_code> {
    if (++starts == 3) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  };
  std::atomic<int> ran{0};
  auto r = run_on_threads(5, [&] { ++ran; });
  ASSERT_FALSE(r);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(thread_start_message(r.error()), "cannot start a worker thread: Resource temporarily unavailable");

  starts = 10;
  ASSERT_TRUE(run_on_threads(5, [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace varnalo::core

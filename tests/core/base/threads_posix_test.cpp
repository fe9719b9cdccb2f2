// Processors on POSIX follow the affinity mask as taskset sets it (sched_setaffinity).
#include "core/base/threads.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// Narrows this thread's real affinity mask to one processor, then puts it back and compares the
// count with mask and quota.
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
  // Restored before the count is checked, so a wrong count cannot leave later tests on one
  // processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(seen, 1u);
  const auto mask = static_cast<std::size_t>(CPU_COUNT(&saved));
  EXPECT_EQ(processors_available(), std::min(mask, cgroup_cpu_quota("/").value_or(mask)));

  ScopedThreadCalls restore;
  // A mask of 0 must still give one processor.
  thread_calls().processors = [] { return std::size_t{0}; };  // unreadable
  EXPECT_EQ(processors_available(), 1u);
}

}  // namespace
}  // namespace varnalo::core

// Processors on Windows follow the process's affinity mask.
#include "core/base/threads.h"

#include <windows.h>

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(WindowsProcessors, FollowTheAffinityMask) {
  DWORD_PTR saved = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
  ASSERT_NE(saved, 0u);
  const DWORD_PTR first = saved & (~saved + 1);  // the lowest processor of the mask
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), first));
  const std::size_t seen = thread_calls().processors();
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved));
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(thread_calls().processors(), static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(saved))));
}

}  // namespace
}  // namespace varnalo::core

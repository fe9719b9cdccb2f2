// The open-file limit raised at start-up, and the count of open descriptors.
#include "core/base/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

TEST(OpenFiles, TheSoftLimitIsRaisedToTheHardOne) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to test";
  struct rlimit low = saved;
  low.rlim_cur = 64;  // as a shell's `ulimit -Sn 64` leaves it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(open_file_limit(), std::optional<size_t>(64));
  raise_open_file_limit();
  EXPECT_EQ(open_file_limit(), std::optional<size_t>(saved.rlim_max));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(OpenFiles, CountsTheDescriptorsOpenNow) {
  const std::optional<size_t> before = open_file_count();
  ASSERT_TRUE(before);
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(open_file_count(), std::optional<size_t>(*before + 2));
  ::close(a);
  ::close(b);
  EXPECT_EQ(open_file_count(), before);
}

// Without /proc each number below the soft limit is tried: the same count where every
// descriptor is below it.
TEST(OpenFiles, TryingEachNumberCountsTheSame) {
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  EXPECT_EQ(detail::open_file_count_by_trying(), open_file_count());
  ::close(a);
}

}  // namespace
}  // namespace varnalo::core

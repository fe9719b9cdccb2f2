// The open-file limit raised at start-up, and the count of open descriptors under a soft
// limit of the process's own (setrlimit), from /proc and by trying each number.
#include "core/base/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <limits>
#include <optional>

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

// Without /proc each number below the soft limit is tried: the same count where every
// descriptor is below it.
TEST(OpenFiles, TryingEachNumberCountsTheSame) {
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  const std::optional<detail::TriedNumbers> tried =
      detail::try_descriptor_numbers(std::numeric_limits<size_t>::max());
  ASSERT_TRUE(tried);
  EXPECT_EQ(std::optional<size_t>(tried->open), open_file_count());
  ::close(a);
}

// Every kind of descriptor below the soft limit takes room under it, an O_PATH pin too; one
// numbered at or above it takes none. The listing of /proc and the trying of each number
// count the same.
TEST(OpenFiles, CountsEveryKindBelowTheLimitOnly) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr rlim_t kLimit = 128;
  constexpr int kHigh = 200;  // at or above the limit
  if (saved.rlim_cur <= static_cast<rlim_t>(kHigh)) GTEST_SKIP() << "the soft limit is low already";
  struct rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::optional<size_t> before = open_file_count();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(before);
  ASSERT_LT(*before + 8, kLimit);

  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int pin = ::open("/", O_PATH | O_CLOEXEC);
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int high = ::fcntl(file, F_DUPFD_CLOEXEC, kHigh);
  ASSERT_GE(file, 0);
  ASSERT_GE(pin, 0);
  ASSERT_GE(high, kHigh);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::optional<size_t> listed = open_file_count();
  const std::optional<detail::TriedNumbers> tried =
      detail::try_descriptor_numbers(std::numeric_limits<size_t>::max());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : {file, pin, ends[0], ends[1], high}) ::close(fd);

  EXPECT_EQ(listed, std::optional<size_t>(*before + 4));
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->open, *before + 4);
  EXPECT_FALSE(tried->found_free);
}

// Trying each number stops once room for the need is found, so it is quick under any limit:
// a descriptor numbered beyond that room is never met. Room for exactly what is free is
// room; one more is a shortfall that names the limit and all that is open below it.
TEST(OpenFiles, TryingStopsOnceThereIsRoom) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr rlim_t kLimit = 128;
  if (saved.rlim_cur < kLimit) GTEST_SKIP() << "the soft limit is low already";
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  const int far = ::fcntl(null_fd, F_DUPFD_CLOEXEC, static_cast<int>(kLimit) - 28);
  ::close(null_fd);
  ASSERT_GE(far, 0);
  ASSERT_LT(far, static_cast<int>(kLimit));
  struct rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::optional<size_t> held = open_file_count();
  const std::optional<detail::TriedNumbers> near = detail::try_descriptor_numbers(3);
  const std::optional<detail::TriedNumbers> all =
      detail::try_descriptor_numbers(std::numeric_limits<size_t>::max());
  ASSERT_TRUE(held);
  const std::optional<OpenFileShortfall> exact = open_file_shortfall(kLimit - *held);
  const std::optional<OpenFileShortfall> one_more = open_file_shortfall(kLimit - *held + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ::close(far);

  ASSERT_TRUE(near);
  EXPECT_TRUE(near->found_free);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->open, *held);
  EXPECT_LT(near->open, all->open);  // the far one is not met
  EXPECT_FALSE(exact);
  ASSERT_TRUE(one_more);
  EXPECT_EQ(one_more->limit, kLimit);
  EXPECT_EQ(one_more->held, *held);
}

}  // namespace
}  // namespace varnalo::core

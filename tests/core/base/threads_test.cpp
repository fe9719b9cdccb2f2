// Processors and worker threads: the count is the smaller of the mask's and the quota's,
// the control group's CPU quota is read from its files, and a refused thread start is a
// value, with no thread of the group running its work.
#include "core/base/threads.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// Checks how many workers may run and how a group of them starts, with the system calls replaced
// through thread_calls(). The count is worked out from replaced mask and quota values, the quota
// reader is given a temporary folder laid out like a file system root, and the group start meets a
// start call that refuses one thread. Tests that replace calls create a ScopedThreadCalls first.
TEST(Processors, AQuotaAllowsFewerThanTheMask) {
  struct Case {
    const char* name;
    std::size_t mask;  // 0: unreadable
    std::optional<std::size_t> quota;
    std::size_t want;
  };
  // A mask of 0 means unknown and takes no part in the minimum: 0 with a quota of 3 gives 3, not
  // 0. With neither known the answer is 1.
  const Case cases[] = {
      {"a quota of 2 on 8 processors", 8, 2, 2},
      {"a quota above the mask", 1, 4, 1},
      {"no quota", 8, std::nullopt, 8},
      {"an unreadable mask under a quota", 0, 3, 3},
      {"nothing readable", 0, std::nullopt, 1},
  };
  ScopedThreadCalls restore;
  // The replaced calls capture nothing and reach the row through this pointer, so it must be set
  // before processors_available runs.
  static const Case* current = nullptr;
  thread_calls().processors = [] { return current->mask; };
  thread_calls().cpu_quota = [] { return current->quota; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    EXPECT_EQ(processors_available(), c.want);
  }
}

TEST(CgroupCpuQuota, ReadsTheGroupsQuotaAndThoseAboveItRoundedUp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // under the fake root
    std::optional<std::size_t> want;
  };
  const std::string v2_own_root = "0::/\n";
  // The quota is divided by the period and rounded up: 150000 / 100000 is 1.5 and gives 2. In v2
  // the limits of the groups above count too and the smallest wins, so box/job at 1 under box at 3
  // gives 1. In v1 a quota of -1 means none, and the files count only if the group's line names
  // the cpu controller.
  const Case cases[] = {
      {"v2, two processors", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
      {"v2, one and a half", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2},
      {"v2, half of one", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
      {"v2, another period", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "30000 10000\n"}}, 3},
      {"v2, no quota", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, a group above limits",
       {{"proc/self/cgroup", "0::/box/job\n"},
        {"sys/fs/cgroup/box/job/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/box/cpu.max", "300000 100000\n"}},
       3},
      {"v2, the smallest of the chain",
       {{"proc/self/cgroup", "0::/box/job\n"},
        {"sys/fs/cgroup/box/job/cpu.max", "100000 100000\n"},
        {"sys/fs/cgroup/box/cpu.max", "300000 100000\n"}},
       1},
      {"v2, the container's own group mounted as the root",
       {{"proc/self/cgroup", "0::/system.slice/docker-1f.scope\n"}, {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4},
      {"v1, cpu and cpuacct together",
       {{"proc/self/cgroup", "5:memory:/docker/x\n4:cpu,cpuacct:/docker/x\n1:name=systemd:/docker/x\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, through the cpu folder",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1, no quota",
       {{"proc/self/cgroup", "1:cpu:/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 quota files of a hierarchy without the cpu controller",
       {{"proc/self/cgroup", "3:cpuset:/\n"},
        {"sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"both versions, the quota in v1",
       {{"proc/self/cgroup", "1:cpu:/\n0::/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/unified/cgroup.procs", ""}},
       2},
      {"no group list", {{"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, std::nullopt},
      {"no quota file", {{"proc/self/cgroup", v2_own_root}}, std::nullopt},
      {"a malformed quota", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "2x 100000\n"}}, std::nullopt},
      {"a zero period", {{"proc/self/cgroup", v2_own_root}, {"sys/fs/cgroup/cpu.max", "200000 0\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each row, so an earlier row's files cannot supply a quota.
    test::TempFolder root;
    for (const auto& [path, text] : c.files) test::write_file(root / path, text);
    EXPECT_EQ(cgroup_cpu_quota(root.path()), c.want);
  }
}

TEST(WorkerThreads, ARefusedStartRunsNothingAndSaysWhy) {
  ScopedThreadCalls restore;
  // Static, so the start call can use it without a capture; it outlives one run of the test, hence
  // the reset.
  static std::atomic<int> starts;
  starts = 0;
  // The third start is refused, as under a limit of processes or memory.
  thread_calls().start = [](std::function<void()> body) -> std::expected<std::jthread, std::error_code> {
    // Two threads have started by now, so the 0 expected of ran below means that they must not
    // begin their work before the whole group has started.
    if (++starts == 3) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  };
  std::atomic<int> ran{0};
  auto r = run_on_threads(5, [&] { ++ran; });
  ASSERT_FALSE(r);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(thread_start_message(r.error()), "cannot start a worker thread: Resource temporarily unavailable");

  // The next five starts count 11 to 15 and do not meet the refusal at 3.
  starts = 10;
  ASSERT_TRUE(run_on_threads(5, [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace varnalo::core

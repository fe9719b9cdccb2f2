// The export's need of open files: what is open now and what the plan adds, and refused
// with the limit that stops it.
#include "core/export/open_file_need.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/open_files.h"
#include "core/base/sys_calls_posix.h"
#include "core/export/claim.h"
#include "tests/support/folding_mount_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::detail {
namespace {

namespace stdfs = std::filesystem;

ExportPlan four_tracks_and_a_cover(const stdfs::path& album) {
  ExportPlan plan;
  for (int i = 1; i <= 4; ++i) {
    TrackJob job;
    job.path = album / ("0" + std::to_string(i) + " Song.flac");
    job.temp_path = track_temp_path(job.path, "flac");
    plan.jobs.push_back(job);
  }
  plan.cover_targets.push_back(album / "folder.jpg");
  return plan;
}

// Everything the process has open when it is asked (a download's connection, a settings
// file not yet closed, the lock and old copies taken for an interrupted run) stays open
// through the run: it counts, and a folder held open is not counted again.
TEST(OpenFileNeed, WhatIsOpenAtTheMomentCountsOnce) {
  test::TempFolder dir;
  const ExportPlan plan = four_tracks_and_a_cover(dir.path() / "album");
  const UndoLists none;
  const ExportOptions options;
  const size_t added = open_files_needed(plan, options, /*writers=*/2, none);
  // The files, the folder and the one it is made in, two tracks being written.
  EXPECT_EQ(added, 5 + 2 + 8U);
  stdfs::create_directories(dir.path() / "album");
  UndoLists locked;
  ASSERT_TRUE(lock_folder(dir.path() / "album", locked));
  EXPECT_EQ(open_files_needed(plan, options, /*writers=*/2, locked), added - 2);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> extra;
  for (int i = 0; i < 30; ++i) extra.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Only what is open below the limit counts: the test runner may have left a descriptor
  // open high up.
  constexpr rlim_t kRoom = 128;
  ASSERT_LE(kRoom, saved.rlim_cur);
  struct rlimit exact = saved;
  exact.rlim_cur = kRoom;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exact), 0);
  const std::optional<size_t> held = open_file_count();
  ASSERT_TRUE(held);
  const size_t needed = *held + added - 2;
  ASSERT_LE(needed, kRoom);
  exact.rlim_cur = needed;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exact), 0);
  auto at_the_need = check_open_files(plan, options, /*writers=*/2, locked);
  exact.rlim_cur = needed - 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exact), 0);
  const std::optional<size_t> held_below = open_file_count();
  auto below = check_open_files(plan, options, /*writers=*/2, locked);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : extra) ::close(fd);
  ASSERT_EQ(held_below, held);
  EXPECT_TRUE(at_the_need) << at_the_need.error().message();
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().kind, ExportError::Kind::OpenFiles);
  EXPECT_TRUE(below.error().message().starts_with(
      "this export needs up to " + std::to_string(needed) + " files open at once"))
      << below.error().message();
}

// Where the mount folds letter case by its own table and numbers spellings, tracks planned
// into two spellings of one folder hold one descriptor of it; names it keeps apart two.
TEST(OpenFileNeed, OneFolderHeldPerFolderAsTheMountFoldsIt) {
  struct Case {
    const char* name;
    const char* second;  // the folder of the last two tracks, beside "οδοσ"
    size_t locks;
  };
  const Case cases[] = {
      {"capitals the table joins", "ΟΔΟΣ", 1},
      {"a name it keeps apart", "οδοσ\u00b5", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    stdfs::create_directories(dir / "οδοσ");
    test::FoldingMount mount(dir.path());
    ASSERT_EQ(sys_calls().mkdir((dir / c.second).c_str(), 0777) == 0, c.locks == 2);  // made where the mount has no such name
    ExportPlan plan;
    for (const char* folder : {"οδοσ", "οδοσ", c.second, c.second}) {
      TrackJob job;
      job.path = dir / folder / ("0" + std::to_string(plan.jobs.size() + 1) + " Song.flac");
      job.temp_path = track_temp_path(job.path, "flac");
      plan.jobs.push_back(job);
    }
    // The run holds its folders as it first looks for leftovers.
    UndoLists undo;
    for (const stdfs::path& folder : run_folders(plan)) ASSERT_TRUE(find_folder(folder, undo));
    std::vector<const HeldFolder*> held;
    for (const KnownFolder& k : undo.folders) {
      if (k.held && std::find(held.begin(), held.end(), k.held.get()) == held.end()) held.push_back(k.held.get());
    }
    EXPECT_EQ(held.size(), c.locks);
    EXPECT_EQ(open_files_needed(plan, ExportOptions{}, /*writers=*/1, undo), 4 + 4U);
  }
}

// The refusal says what to do: under the hard limit the shell can raise the soft one; above
// it, only the administrator or the login session's limits can.
TEST(OpenFileNeed, TheRefusalNamesTheLimitThatStopsIt) {
  struct Case {
    const char* name;
    size_t needed, limit;
    std::optional<size_t> hard;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"above the hard limit", 40, 34, 34,
       "this export needs up to 40 files open at once, above the hard limit of 34 on this "
       "process; that limit must be raised, by the administrator or in the limits of the login "
       "session (/etc/security/limits.conf), before it can run"},
      {"under the hard limit", 40, 20, 1000,
       "this export needs up to 40 files open at once, and this process may open 20; raise the "
       "limit (ulimit -n 40 in the shell, or the hard limit in /etc/security/limits.conf) and "
       "run again"},
      {"no hard limit", 40, 20, std::nullopt,
       "this export needs up to 40 files open at once, and this process may open 20; raise the "
       "limit (ulimit -n 40 in the shell, or the hard limit in /etc/security/limits.conf) and "
       "run again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportError e = ExportError::open_files(c.needed, c.limit, c.hard);
    EXPECT_EQ(e.kind, ExportError::Kind::OpenFiles);
    EXPECT_EQ(e.message(), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core::export_::detail

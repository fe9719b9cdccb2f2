// The export's need of open files: counted from the plan alone, and refused with the limit
// that stops it.
#include "core/export/open_file_need.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Descriptors the process has open at the moment (a download's connection, a settings file
// not yet closed) change neither the count nor the refusal.
TEST(OpenFileNeed, DescriptorsOpenAtTheMomentChangeNothing) {
  test::TempFolder dir;
  const ExportPlan plan = four_tracks_and_a_cover(dir.path());
  const size_t needed = open_files_needed(plan, /*overwrite=*/false, /*writers=*/2);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_LE(needed, saved.rlim_cur);
  std::vector<int> extra;
  for (int i = 0; i < 30; ++i) extra.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(open_files_needed(plan, /*overwrite=*/false, /*writers=*/2), needed);
  struct rlimit exact = saved;
  exact.rlim_cur = needed;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exact), 0);
  auto at_the_need = check_open_files(plan, /*overwrite=*/false, /*writers=*/2);
  exact.rlim_cur = needed - 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exact), 0);
  auto below = check_open_files(plan, /*overwrite=*/false, /*writers=*/2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : extra) ::close(fd);
  EXPECT_TRUE(at_the_need) << at_the_need.error().message();
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().kind, ExportError::Kind::OpenFiles);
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

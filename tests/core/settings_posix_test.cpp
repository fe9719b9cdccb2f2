// Folder settings where paths are bytes: a link and ".." on the way kept as given, a
// folder that can't be looked at (through the system-call seam, and a loop of links), and
// a path that is not text.
#include "core/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/core/set_cases.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::refused;
using test::run_set_cases;
using test::TempFolder;
using test::write_file;

// Links are not resolved, so a ".." after one stays.
TEST(SetSetting, FoldersThroughALinkOrDotDotStayAsGiven) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  run_set_cases({
      {"output-dir", "./sub/../sub/.", (dir / "sub/../sub").string()},
      {"output-dir", (dir / "link").string(), (dir / "link").string()},
  });
  std::filesystem::current_path(previous);
}

// A folder that can't be looked at is refused with why, never taken for one that isn't there.
std::string g_failing;
int g_err = 0;
int stat_failing(const char* p, struct stat* st) {
  if (g_failing == p) return errno = g_err, -1;
  return ::stat(p, st);
}

TEST(SetSetting, AFolderThatCantBeLookedAtSaysWhy) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  struct Case {
    const char* name;
    std::filesystem::path value;
    int err;  // what the look-up of the value fails with through the seam; 0: the real answer
    std::string want;
  };
  const Case cases[] = {
      {"a folder on the way that may not be searched", dir / "locked" / "out", EACCES,
       "could not look at " + (dir / "locked").string() + ": Permission denied"},
      {"a failing disk", dir / "out", EIO, "could not look at " + (dir / "out").string() + ": Input/output error"},
      {"a loop of links", dir / "loop-a", 0,
       "could not look at " + (dir / "loop-a").string() + ": Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    g_failing = c.err != 0 ? c.value.string() : "";
    g_err = c.err;
    sys_calls().stat = stat_failing;
    for (const char* key : {"output-dir", "record-dir"}) {
      run_set_cases({refused(key, c.value.string(), c.want)});
    }
  }
}

TEST(GetSetting, AFolderThatIsNotTextIsShownWithAReplacement) {
  Config config;
  config.record_dir = std::filesystem::path("/rec/caf\xE9");
  EXPECT_EQ(get_setting(config, "record-dir")->value(), "/rec/caf\uFFFD");
}

}  // namespace
}  // namespace varnalo::core

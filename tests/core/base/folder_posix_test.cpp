// The steps that make a name in an open folder, where a cache of looks (a FUSE share's)
// still shows a name that opens nothing: taken again once the cache lets go, refused where
// the file system keeps saying so, and at once where something really stands there.
#include "core/base/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// The name a cache still shows as a regular file, and how many more of the steps that
// make it it answers with EEXIST (-1: for good).
std::string stale_name;
int stale_steps = 0;
int steps_taken = 0;  // of the steps that make it

bool stale(const char* name) {
  if (stale_name != name) return false;
  ++steps_taken;
  if (stale_steps == 0) return false;
  if (stale_steps > 0) --stale_steps;
  return true;
}

int exists() {
  errno = EEXIST;
  return -1;
}

// A seam whose looks at the stale name answer from the cache, and whose steps that make
// it say it is taken while the cache holds it; an open asks the file system.
void show_stale_name() {
  sys_calls().fstatat = [](int dir, const char* name, struct stat* st, int flags) {
    if (stale_name == name && stale_steps != 0 && ::fstatat(dir, name, st, flags) != 0) {
      *st = {};
      st->st_mode = S_IFREG | 0644;
      st->st_ino = 4242;
      return 0;
    }
    return ::fstatat(dir, name, st, flags);
  };
  sys_calls().mkdirat = [](int dir, const char* name, mode_t mode) {
    return stale(name) ? exists() : ::mkdirat(dir, name, mode);
  };
  sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && stale(name)) return exists();
    return ::openat(dir, name, flags, mode);
  };
  sys_calls().renameat_noreplace = [](int dir, const char* from, const char* to) {
    return stale(to) ? exists() : ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
  };
  sys_calls().linkat = [](int dir, const char* from, const char* to) {
    return stale(to) ? exists() : ::linkat(dir, from, dir, to, 0);
  };
}

TEST(Folder, ANameOnlyACacheShowsIsMadeOnceTheCacheLetsGo) {
  using Step = std::function<std::expected<void, std::error_code>(const Folder&)>;
  const auto as_void = [](auto r) -> std::expected<void, std::error_code> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  struct Case {
    const char* name;
    Step step;  // makes "new", from "source" where it moves or links
    int stale;  // steps the cache says "new" is taken for (-1: for good)
    bool there; // a file really stands at "new"
    std::error_code want;
    bool moves = false;  // "source" goes where it succeeds
  };
  const std::error_code ok;
  const Case cases[] = {
      {"a folder", [](const Folder& f) { return f.make_folder("new"); }, 2, false, ok},
      {"a file", [&](const Folder& f) { return as_void(f.create_file("new", 0600)); }, 2, false, ok},
      {"a move", [](const Folder& f) { return f.rename_noreplace("source", "new"); }, 2, false, ok, true},
      {"a second name", [](const Folder& f) { return f.link("source", "new"); }, 2, false, ok},
      {"a move onto a file that stands", [](const Folder& f) { return f.rename_noreplace("source", "new"); }, 0,
       true, std::make_error_code(std::errc::file_exists)},
      {"a folder the file system keeps refusing", [](const Folder& f) { return f.make_folder("new"); }, -1, false,
       std::make_error_code(std::errc::operation_not_permitted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    std::ofstream(dir / "source") << "the track";
    if (c.there) std::ofstream(dir / "new") << "another file";
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    ScopedSysCalls restore;
    stale_name = "new";
    stale_steps = c.stale;
    show_stale_name();
    steps_taken = 0;
    const auto made = c.step(*folder);
    if (!c.want) {
      ASSERT_TRUE(made) << made.error().message();
      EXPECT_TRUE(std::filesystem::exists(dir / "new"));
      EXPECT_EQ(steps_taken, c.stale + 1);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.want) << made.error().message();
      // What stands is said at once; a cache is waited for a while, not for ever.
      if (c.there) EXPECT_EQ(steps_taken, 1);
      if (!c.there) EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    }
    EXPECT_EQ(std::filesystem::exists(dir / "source"), !(made && c.moves));
  }
}

}  // namespace
}  // namespace varnalo::core

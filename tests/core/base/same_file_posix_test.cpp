// The spelling a folder's listing holds where the file system folds letter case by a table
// of its own (a FUSE mount made for the test), and where its listing can't be read: the
// listed name itself where it is there, the one the file system opens through another
// spelling, and each name of a path as its folder lists it.
#include "core/base/same_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/folder.h"
#include "core/base/sys_calls_posix.h"
#include "tests/support/folding_mount_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// The listed name a spelling opens, as a folder seen through FUSE exFAT answers it: its own
// case table joins names, not Unicode's, and each spelling gets a number of its own.
TEST(ListedName, TheNameItselfOrTheOneTheFileSystemOpensThroughIt) {
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::string> folders;  // listed, made in this order, with one time
    std::optional<std::string> want;   // absent: nothing stands at it
    bool told = true;                  // else: which one can't be told
  };
  const Case cases[] = {
      {"listed as given", "race", {"RACE", "race"}, "race"},
      {"listed in other letters", "RACE", {"other", "race"}, "race"},
      {"joined by the mount's table, not by lower-casing", "ΟΔΟΣ", {"οδοσ"}, "οδοσ"},
      {"final sigma", "οδος", {"οδοσ"}, "οδοσ"},
      {"not listed", "race", {"races", "rac"}, std::nullopt},
      {"long s, which the mount keeps apart from s", "ſ", {"s"}, std::nullopt},
      {"micro sign and mu", "µ", {"μ"}, std::nullopt},
      {"Kelvin sign and k", "\u212a", {"k"}, std::nullopt},
      {"dotless i and i", "ı", {"i"}, std::nullopt},
      {"two alike, one of them joined", "S", {"s", "ſ"}, std::nullopt, false},
      {"bytes that are no text", "\xff" "AB", {"\xfe" "ab", "\xff" "ab"}, "\xff" "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    const auto when = std::filesystem::file_time_type::clock::now();
    for (const std::string& f : c.folders) {
      std::filesystem::create_directory(dir / f);
      std::filesystem::last_write_time(dir / f, when);
    }
    test::FoldingMount mount(dir.path());
    auto got = listed_name(dir.path(), c.given);
    if (!c.told) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "which name of its folder it stands for can't be told");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Folders that look alike to a look (made in one second) are told apart by what they hold.
TEST(ListedName, FoldersThatLookAlikeAreToldByWhatTheyHold) {
  test::TempFolder dir;
  std::filesystem::create_directories(dir / "s");
  std::filesystem::create_directories(dir / "ſ");
  std::ofstream(dir / "s" / "inside") << "x";
  const auto when = std::filesystem::file_time_type::clock::now();
  for (const char* f : {"s", "ſ"}) std::filesystem::last_write_time(dir / f, when);
  test::FoldingMount mount(dir.path());
  // A look through the mount can't tell them apart, on whatever disk TMPDIR is.
  struct stat s {}, long_s {};
  ASSERT_EQ(sys_calls().stat((dir / "s").c_str(), &s), 0);
  ASSERT_EQ(sys_calls().stat((dir / "ſ").c_str(), &long_s), 0);
  ASSERT_EQ(s.st_size, long_s.st_size);
  ASSERT_EQ(s.st_mtim.tv_sec, long_s.st_mtim.tv_sec);
  auto got = listed_name(dir.path(), "S");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "s");
}

// A look that finds the file changed between the look through the given spelling and
// those through the listed names (a write came between them) is taken again; one that
// finds it changing every time can't tell.
TEST(ListedName, ALookThatFindsAChangeMeanwhileIsTakenAgain) {
  struct Case {
    const char* name;
    int changes;  // looks through the given spelling that find it before a change
    bool told;
  };
  const Case cases[] = {
      {"changed between one pair of looks", 1, true},
      {"changed between two", 2, true},
      {"changing at every look", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    std::ofstream(dir / "race") << "x";
    test::FoldingMount mount(dir.path());
    static int (*mounted)(const char*, struct stat*);
    static int changes;
    mounted = sys_calls().stat;
    changes = c.changes;
    sys_calls().stat = [](const char* p, struct stat* st) {
      const int rc = mounted(p, st);
      if (rc == 0 && changes > 0 && std::filesystem::path(p).filename() == "RACE") {
        --changes;
        st->st_size += 1;
      }
      return rc;
    };
    auto got = listed_name(dir.path(), "RACE");
    if (!c.told) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "which name of its folder it stands for can't be told");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "race");
  }
}

// A folder that may be searched but not read keeps the names in it as spelt; a listing
// that fails otherwise is a look that failed. Through a mount that folds by its own table,
// every name as its folder lists it.
TEST(ListedSpelling, KeepsTheListedNames) {
  test::TempFolder dir;
  const std::filesystem::path album = dir / "Out" / "The Band";
  std::filesystem::create_directories(album);
  const std::filesystem::path real = std::filesystem::canonical(album);
  for (const int err : {EACCES, EMFILE}) {
    SCOPED_TRACE(err);
    ScopedSysCalls restore;
    static std::string unlisted;
    static int refusal;
    unlisted = (dir / "Out").native();
    refusal = err;
    sys_calls().open = [](const char* p, int flags, mode_t mode) {
      if ((flags & O_DIRECTORY) != 0 && p == unlisted) {
        errno = refusal;
        return -1;
      }
      return ::open(p, flags, mode);
    };
    auto spelt = listed_spelling(album);
    if (err == EACCES) {
      ASSERT_TRUE(spelt) << spelt.error().message();
      EXPECT_EQ(*spelt, real);
    } else {
      ASSERT_FALSE(spelt);
      EXPECT_EQ(spelt.error(), std::errc::too_many_files_open);
    }
  }

  std::filesystem::create_directories(dir / "Out" / "οδοσ");
  test::FoldingMount mount(dir.path());
  auto folded = listed_spelling(dir / "OUT" / "ΟΔΟΣ");
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(*folded, std::filesystem::canonical(dir / "Out" / "οδοσ"));
}

// A folder that opens but that its parent does not list (an automounter's key not mounted
// yet, a hidden snapshot folder) is its own spelling; a name that opens nothing is still
// nothing.
TEST(ListedName, ANameThatOpensButIsNotListedIsTakenAsSpelt) {
  test::TempFolder dir;
  std::filesystem::create_directories(dir / "Out" / "hidden");
  std::filesystem::create_directories(dir / "empty");
  auto out = Folder::open(dir / "Out");
  ASSERT_TRUE(out) << out.error().message();
  ScopedSysCalls restore;
  static std::filesystem::path parent, empty;
  parent = std::filesystem::canonical(dir / "Out");
  empty = dir / "empty";
  // Every listing of the parent reads an empty folder.
  sys_calls().open = [](const char* p, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) != 0 && std::filesystem::weakly_canonical(p) == parent) {
      return ::open(empty.c_str(), flags, mode);
    }
    return ::open(p, flags, mode);
  };
  sys_calls().openat = [](int at, const char* name, int flags, mode_t mode) {
    if ((flags & O_DIRECTORY) != 0 && std::string_view(name) == "." && test::path_at(at, name).parent_path() == parent) {
      return ::open(empty.c_str(), flags, mode);
    }
    return ::openat(at, name, flags, mode);
  };
  auto spelt = listed_spelling(dir / "Out" / "hidden");
  ASSERT_TRUE(spelt) << spelt.error().message();
  EXPECT_EQ(*spelt, parent / "hidden");
  for (const auto& [name, want] : {std::pair<std::string, std::optional<std::string>>{"hidden", "hidden"},
                                   {"missing", std::nullopt}}) {
    SCOPED_TRACE(name);
    auto got = listed_name(*out, name);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

}  // namespace
}  // namespace varnalo::core

// Whether two held files are one (the same file, or the same bytes), the name a folder's
// listing holds for a name listed as it is given, and a folder's path with its links and
// detours resolved.
#include "core/base/same_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/folder.h"
#include "tests/support/symlinks.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

TEST(SameFile, OneFileOrTheSameBytes) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;  // "=": a second name of a's file
    bool want;
  };
  // Past the comparison's chunk of 1 MiB, differing in its last byte only.
  const std::string long_bytes(3 << 20, 'x');
  const Case cases[] = {
      {"a second name of one file", "side a", "=", true},
      {"two files with the same bytes", "side a", "side a", true},
      {"two empty files", "", "", true},
      {"one byte differs", "side a", "side b", false},
      {"one byte differs past the first chunk", long_bytes, long_bytes.substr(1) + "y", false},
      {"the same bytes past the first chunk", long_bytes, long_bytes, true},
      {"one is longer", "side a", "side a.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    test::write_file(dir / "a", c.a);
    if (c.b == "=") {
      auto folder = Folder::open(dir.path());
      ASSERT_TRUE(folder);
      ASSERT_TRUE(folder->link("a", "b"));
    } else {
      test::write_file(dir / "b", c.b);
    }
    auto a = hold_file(dir / "a", FollowLinks::No);
    auto b = hold_file(dir / "b", FollowLinks::No);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(a->size, c.a.size());
    EXPECT_EQ(a->id == b->id, c.b == "=");
    const auto same = same_file(*a, *b);
    ASSERT_TRUE(same) << same.error().reason.message();
    EXPECT_EQ(*same, c.want);
  }
  test::TempFolder dir;
  fs::create_directory(dir / "folder");
  const auto folder = hold_file(dir / "folder", FollowLinks::Yes);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

// A name listed as it is given is its own spelling; one that opens nothing is nothing.
TEST(ListedName, TheNameItselfWhereItIsListed) {
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::string> folders;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"listed as given", "Race", {"Races", "Race"}, "Race"},
      {"a name outside ASCII", "Caf\u00e9 del Mar", {"Caf\u00e9 del Mar", "Cafe del Mar"}, "Caf\u00e9 del Mar"},
      {"not listed", "race", {"races", "rac"}, std::nullopt},
      {"an empty folder", "race", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    for (const std::string& f : c.folders) fs::create_directory(dir / text_path(f));
    const auto got = listed_name(dir.path(), c.given);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  test::TempFolder dir;
  const auto nowhere = listed_name(dir / "missing", "race");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), std::errc::no_such_file_or_directory);
}

TEST(ListedSpelling, ResolvesLinksAndDetours) {
  test::TempFolder dir;
  const fs::path album = dir / "Out" / "The Band";
  fs::create_directories(album);
  fs::create_directories(dir / "Out" / "x");
  // The test's own folder as spelt (Windows may give its temporary folder by a short name).
  const auto root = listed_spelling(dir.path());
  ASSERT_TRUE(root) << root.error().message();
  const fs::path real = *root / "Out" / "The Band";
  std::vector<fs::path> given = {album, dir / "Out" / "x" / ".." / "The Band"};
  if (test::made_symlink(dir / "Out", dir / "via")) given.push_back(dir / "via" / "The Band");
  for (const fs::path& g : given) {
    SCOPED_TRACE(path_text(g));
    auto spelt = listed_spelling(g);
    ASSERT_TRUE(spelt) << spelt.error().message();
    EXPECT_EQ(*spelt, real);
  }
  EXPECT_FALSE(listed_spelling(dir / "Out" / "missing"));
}

}  // namespace
}  // namespace varnalo::core

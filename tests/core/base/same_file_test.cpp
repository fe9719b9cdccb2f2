// The spelling a folder's listing holds: the listed name itself where it is there, the one
// name that differs in letter case only where the file system folds case, and the path
// with its links and detours resolved.
#include "core/base/same_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

TEST(ListedName, TheNameItselfOrTheOneThatDiffersInCaseOnly) {
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::string> listing;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"listed as given", "race", {"RACE", "race"}, "race"},
      {"listed in other letters", "RACE", {"other", "race"}, "race"},
      {"other letters beyond ASCII", "ÉTÉ 1984", {"été 1984"}, "été 1984"},
      {"not listed", "race", {"races", "rac"}, std::nullopt},
      {"two that differ in case only", "Race", {"race", "RACE"}, std::nullopt},
      {"bytes that are no text fold A to Z only", "\xff" "AB", {"\xfe" "ab", "\xff" "ab"}, "\xff" "ab"},
      {"no text never matches text", "\xff", {"\xef\xbf\xbd"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed_name(c.given, c.listing), c.want);
  }
}

TEST(ListedSpelling, ResolvesLinksAndDetoursAndKeepsTheListedNames) {
  test::TempFolder dir;
  const std::filesystem::path album = dir / "Out" / "The Band";
  std::filesystem::create_directories(album);
  std::filesystem::create_directories(dir / "Out" / "x");
  std::filesystem::create_directory_symlink(dir / "Out", dir / "via");
  const std::filesystem::path real = std::filesystem::canonical(album);
  for (const std::filesystem::path& given : {album, dir / "via" / "The Band", dir / "Out" / "x" / ".." / "The Band"}) {
    SCOPED_TRACE(given.string());
    auto spelt = listed_spelling(given);
    ASSERT_TRUE(spelt) << spelt.error().message();
    EXPECT_EQ(*spelt, real);
  }
  EXPECT_FALSE(listed_spelling(dir / "Out" / "missing"));
}

}  // namespace
}  // namespace varnalo::core

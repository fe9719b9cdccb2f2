// Whole files on Windows: a new private file is its owner's alone from the start, a device
// is no regular file, and paths past the old limit of 260 characters work throughout.
#include "core/base/file_io.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/folder.h"
#include "core/base/replace_file.h"
#include "core/base/same_file.h"
#include "core/base/system_windows.h"
#include "tests/core/base/file_layer_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

std::vector<std::wstring> let_in_at(const fs::path& path) {
  auto opened = open_regular_file(path, FollowLinks::No);
  EXPECT_TRUE(opened) << opened.error().message();
  return opened ? test::let_in(opened->get()) : std::vector<std::wstring>{};
}

TEST(WindowsFiles, ANewPrivateFileIsTheOwnersAlone) {
  test::TempFolder tmp;
  ASSERT_TRUE(write_new_private_file(tmp / "settings.toml", "token = \"abc\"\n"));
  const std::wstring owner = test::own_sid();
  const std::vector<std::wstring> private_file = let_in_at(tmp / "settings.toml");
  EXPECT_FALSE(private_file.empty());
  for (const std::wstring& who : private_file) {
    EXPECT_TRUE(who == owner || who == test::kLocalSystem) << "let in: " << utf8_text(who);
  }

  // A file written in place takes what its folder hands down.
  ASSERT_TRUE(write_file_in_place(tmp / "state.toml", "state = 1\n"));
  const std::vector<std::wstring> shared = let_in_at(tmp / "state.toml");
  EXPECT_TRUE(std::any_of(shared.begin(), shared.end(), [&](const std::wstring& who) {
    return who != owner && who != test::kLocalSystem;
  })) << "the folder's readers are let in";
}

TEST(WindowsFiles, ADeviceIsNoRegularFile) {
  const auto read = read_whole_file("NUL", 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "not a regular file");
}

TEST(WindowsFiles, PathsPastTheOldLimitWorkThroughout) {
  test::TempFolder tmp;
  // Made a folder at a time in the open folder: std::filesystem's calls stop at the limit.
  fs::path deep = tmp.path();
  std::vector<std::string> names;
  while (deep.native().size() < 300) {
    const std::string name = "folder " + std::string(40, static_cast<char>('a' + names.size()));
    auto folder = Folder::open(deep);
    ASSERT_TRUE(folder) << folder.error().message();
    ASSERT_TRUE(folder->make_folder(name));
    deep /= name;
    names.push_back(name);
  }
  const fs::path file = deep / "settings.toml";
  ASSERT_GT(file.native().size(), 300u);

  ASSERT_TRUE(write_new_private_file(file, "old"));
  const auto access = access_of(file);
  ASSERT_TRUE(access) << access.error().message();
  ReplaceOptions options;
  options.same_as = *access;
  ASSERT_TRUE(replace_file(file, "new", options));
  EXPECT_EQ(read_whole_file(file, 100), "new");
  const auto entry = look_up(file, Follow::No);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->kind, Entry::Kind::RegularFile);
  ASSERT_TRUE(move_noreplace(file, deep / "moved.toml"));
  ASSERT_TRUE(write_file_in_place(file, "again"));
  // Wine's GetFinalPathNameByHandleW answers no path past the old limit (ERROR_MORE_DATA).
  const bool wine = test::under_wine();
  if (!wine) {
    const auto spelt = listed_spelling(deep);
    ASSERT_TRUE(spelt) << spelt.error().message();
    EXPECT_EQ(spelt->filename(), deep.filename());
  }

  ASSERT_TRUE(remove_file(file));
  ASSERT_TRUE(remove_file(deep / "moved.toml"));
  for (; !names.empty(); names.pop_back(), deep = deep.parent_path()) {
    ASSERT_TRUE(remove_empty_folder(deep)) << path_text(deep);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  if (wine) GTEST_SKIP() << "Wine tells no final path past 260 characters: listed_spelling was not asked";
}

}  // namespace
}  // namespace varnalo::core

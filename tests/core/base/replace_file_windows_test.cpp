// Replacing a file on Windows: the new file keeps the old one's DACL where asked (whoever
// could read it still can, and nobody else), else takes what its folder hands down; one
// made owner-only is the owner's alone.
#include "core/base/replace_file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/file_access.h"
#include "core/base/file_io.h"
#include "core/base/system_windows.h"
#include "tests/core/base/file_layer_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

// Gives a file a DACL of its own, in SDDL.
void give_dacl(const fs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor)) << GetLastError();
  LocalFree(descriptor);
}

std::vector<std::wstring> let_in_at(const fs::path& path) {
  auto opened = open_regular_file(path, FollowLinks::No);
  EXPECT_TRUE(opened) << opened.error().message();
  std::vector<std::wstring> who = opened ? test::let_in(opened->get()) : std::vector<std::wstring>{};
  std::sort(who.begin(), who.end());
  return who;
}

TEST(WindowsReplaceFile, TheNewFileKeepsTheOldOnesAccess) {
  const std::wstring owner = test::own_sid();
  struct Case {
    const char* name;
    std::wstring dacl;  // the old file's, protected: nothing handed down
    bool wine_shows = true;
  };
  const Case cases[] = {
      {"everyone may read", L"D:P(A;;FA;;;" + owner + L")(A;;FR;;;WD)"},
      {"the owner alone", L"D:P(A;;FA;;;" + owner + L")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine makes a DACL from the file's mode bits, never a protected one, so the file takes
    // what the folder hands down again.
    if (!c.wine_shows && test::under_wine()) GTEST_SKIP() << "Wine keeps no protected DACL";
    test::TempFolder tmp;
    test::write_file(tmp / "target.flac", "old");
    give_dacl(tmp / "target.flac", c.dacl);
    const std::vector<std::wstring> before = let_in_at(tmp / "target.flac");
    const auto access = access_of(tmp / "target.flac");
    ASSERT_TRUE(access) << access.error().message();

    ReplaceOptions options;
    options.same_as = *access;
    ASSERT_TRUE(replace_file(tmp / "target.flac", "new", options));
    EXPECT_EQ(test::read_file(tmp / "target.flac"), "new");
    EXPECT_EQ(let_in_at(tmp / "target.flac"), before);

    // Without it, the new file has what a new file in its folder gets.
    test::write_file(tmp / "fresh.flac", "fresh");
    ASSERT_TRUE(replace_file(tmp / "target.flac", "newer", ReplaceOptions{}));
    EXPECT_EQ(let_in_at(tmp / "target.flac"), let_in_at(tmp / "fresh.flac"));
  }
}

TEST(WindowsReplaceFile, AFileMadeOwnerOnlyIsTheOwnersAlone) {
  test::TempFolder tmp;
  test::write_file(tmp / "settings.toml", "old");
  ReplaceOptions options;
  options.mode = 0600;
  ASSERT_TRUE(replace_file(tmp / "settings.toml", "new", options));
  EXPECT_EQ(test::read_file(tmp / "settings.toml"), "new");
  const std::wstring owner = test::own_sid();
  const std::vector<std::wstring> who = let_in_at(tmp / "settings.toml");
  EXPECT_FALSE(who.empty());
  for (const std::wstring& one : who) {
    EXPECT_TRUE(one == owner || one == test::kLocalSystem) << "let in: " << utf8_text(one);
  }
}

}  // namespace
}  // namespace varnalo::core

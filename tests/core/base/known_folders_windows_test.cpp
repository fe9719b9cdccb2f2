// The per-user folders on Windows: built from the known folders a lookup gives, none
// without both application-data folders, looked up afresh at each call; and the system's.
#include "core/base/known_folders_windows.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

using Found = std::map<WindowsFolder, std::wstring>;

// Each case feeds a fixed map through the lookup. If either application-data folder is missing
// there are no program folders at all, rather than a half-filled pair.
TEST(WindowsKnownFolders, TheProgramsFoldersFromTheKnownOnes) {
  const std::wstring roaming = L"C:\\Users\\J\u00fcrgen\\AppData\\Roaming";
  // A different drive from the roaming folder, so a cache built under the wrong parent would show.
  const std::wstring local = L"D:\\Local \u00e9t\u00e9";
  struct Case {
    const char* name;
    Found found;
    std::optional<std::wstring> config;  // nothing: no folders at all
    std::optional<std::wstring> cache;
  };
  const Case cases[] = {
      {"both application-data folders",
       {{WindowsFolder::RoamingAppData, roaming}, {WindowsFolder::LocalAppData, local}},
       roaming + L"\\varnalo\\Varnalo\\config", local + L"\\varnalo\\Varnalo\\cache"},
      {"no roaming folder", {{WindowsFolder::LocalAppData, local}, {WindowsFolder::Profile, L"C:\\Users\\u"}},
       std::nullopt, std::nullopt},
      {"no local folder", {{WindowsFolder::RoamingAppData, roaming}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder absent from the map is answered with nullopt, which is how the lookup reports that
    // the system has none.
    const auto folders = windows_known_folders([&](WindowsFolder f) -> std::optional<std::filesystem::path> {
      const auto it = c.found.find(f);
      if (it == c.found.end()) return std::nullopt;
      return std::filesystem::path(it->second);
    });
    const auto app = folders->app_folders("varnalo", "Varnalo");
    // Presence must agree before anything is dereferenced: past this check, a non-empty app means
    // that both expected strings exist.
    ASSERT_EQ(app.has_value(), c.config.has_value());
    if (!app) continue;
    // Compared as UTF-16: a name taken byte by byte would turn "ü" into two characters.
    EXPECT_EQ(app->config_dir.native(), *c.config);
    // The native strings are compared because path equality on Windows treats both kinds of slash
    // as the same separator.
    EXPECT_EQ(app->cache_dir.native(), *c.cache);
    EXPECT_EQ(folders->app_folders("varnal", "Varnal")->config_dir.native(), roaming + L"\\varnal\\Varnal\\config")
        << "the older program's config roams too";
  }
}

// The lookup holds the map by reference, so edits made between calls are visible to the same
// folders object.
TEST(WindowsKnownFolders, ProfileAndMusicAreLookedUpAtEachCall) {
  Found found{{WindowsFolder::Music, L"E:\\Musik"}};
  int lookups = 0;
  const auto folders = windows_known_folders([&](WindowsFolder f) -> std::optional<std::filesystem::path> {
    ++lookups;
    const auto it = found.find(f);
    if (it == found.end()) return std::nullopt;
    return std::filesystem::path(it->second);
  });
  // The missing profile must not be remembered: the same question gets an answer once the map has
  // one.
  EXPECT_EQ(folders->profile_folder(), std::nullopt);
  EXPECT_EQ(folders->music_folder(), std::filesystem::path(L"E:\\Musik"));
  found[WindowsFolder::Profile] = L"C:\\Users\\u";
  found.erase(WindowsFolder::Music);
  EXPECT_EQ(folders->profile_folder(), std::filesystem::path(L"C:\\Users\\u"));
  EXPECT_EQ(folders->music_folder(), std::nullopt);
  // Two questions asked twice give four lookups, one for each call; a kept answer would lower the
  // count.
  EXPECT_EQ(lookups, 4);
}

// The system's answers: absolute folders, the program's below the application data.
TEST(WindowsKnownFolders, TheSystemsFolders) {
  const auto roaming = system_windows_folder(WindowsFolder::RoamingAppData);
  const auto local = system_windows_folder(WindowsFolder::LocalAppData);
  const auto profile = system_windows_folder(WindowsFolder::Profile);
  // All three must be present before the checks below dereference them.
  ASSERT_TRUE(roaming && local && profile);
  EXPECT_TRUE(roaming->is_absolute() && local->is_absolute() && profile->is_absolute());
  EXPECT_NE(*roaming, *local);
  const auto app = platform_known_folders().app_folders("varnalo", "Varnalo");
  ASSERT_TRUE(app);
  // The expected paths are built from the system's own answers, so the test holds for any user
  // name, drive or redirected folder.
  EXPECT_EQ(app->config_dir, *roaming / L"varnalo" / L"Varnalo" / L"config");
  EXPECT_EQ(app->cache_dir, *local / L"varnalo" / L"Varnalo" / L"cache");
  // Both sides are optionals, and the profile is known to be present by now, so two empty answers
  // cannot pass as equal.
  EXPECT_EQ(platform_known_folders().profile_folder(), profile);
}

}  // namespace
}  // namespace varnalo::core

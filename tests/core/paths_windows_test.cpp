// The per-user paths on Windows: folders named by the environment keep every character,
// the config roams and the cache stays local, the legacy file is copied from the older
// program's roaming folder for its user alone, and the Music folder needs the profile folder.
#include "core/paths.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/known_folders_windows.h"
#include "tests/core/owner_only_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wide_variable_windows.h"

namespace varnalo::core {
namespace {

using test::read_file;
using test::TempFolder;
using test::WideVariable;
using test::write_file;

// The program's variables, all unset unless a test sets them.
struct CleanEnvironment {
  // Every setting has two names, one beginning VARNALO_ and one VARNAL_. Both are unset, because a
  // value left in the environment of the machine running the tests under either name could decide
  // the result.
  WideVariable config{L"VARNALO_CONFIG_DIR", std::nullopt};
  WideVariable old_config{L"VARNAL_CONFIG_DIR", std::nullopt};
  WideVariable cache{L"VARNALO_CACHE_DIR", std::nullopt};
  WideVariable old_cache{L"VARNAL_CACHE_DIR", std::nullopt};
  WideVariable token{L"VARNALO_DISCOGS_TOKEN", std::nullopt};
  WideVariable old_token{L"VARNAL_DISCOGS_TOKEN", std::nullopt};
};

using Found = std::map<WindowsFolder, std::filesystem::path>;

// Stands in for the system's folder lookup. The map moves into the lambda, so the result does not
// depend on the caller's argument staying alive. A folder left out of the map comes back as
// nullopt, which is how a test plays a system that lacks it.
std::unique_ptr<KnownFolders> folders_of(Found found) {
  return windows_known_folders([found = std::move(found)](WindowsFolder f) -> std::optional<std::filesystem::path> {
    const auto it = found.find(f);
    if (it == found.end()) return std::nullopt;
    return it->second;
  });
}

TEST(WindowsPaths, FoldersNamedByTheEnvironmentKeepEveryCharacter) {
  const std::wstring config = L"C:\\Users\\J\u00fcrgen\\cfg ";  // the trailing space stays
  // The literal is split after \xDC00 because a hex escape takes every hex digit that follows, and
  // b is one.
  const std::wstring cache = L"D:\\\u30ad\u30e3\u30c3\u30b7\u30e5\\a\xDC00" L"b";  // a lone surrogate
  // Must come before the two variables below: declared after them, it would unset the values they
  // had just set.
  CleanEnvironment clean;
  WideVariable set_config(L"VARNALO_CONFIG_DIR", config);
  // Set under the VARNAL_ name while the VARNALO_ one is unset, so the older name has to be read
  // too.
  WideVariable set_old_cache(L"VARNAL_CACHE_DIR", cache);
  const auto paths = resolve_paths(*folders_of({}));
  ASSERT_TRUE(paths) << "both folders named: no known folder is needed";
  // native() compares the wide strings themselves; a narrow conversion could not carry the lone
  // surrogate of the cache path.
  EXPECT_EQ(paths->config_file.native(), config + L"\\config.toml");
  EXPECT_EQ(paths->cache_dir.native(), cache);
}

TEST(WindowsPaths, TheConfigRoamsAndTheLegacyFileIsCopiedFromTheRoamingFolder) {
  TempFolder root;
  const std::filesystem::path roaming = root / L"Roaming \u00fc";
  const std::filesystem::path local = root / L"Local \u00fc";
  const auto folders = folders_of({{WindowsFolder::RoamingAppData, roaming}, {WindowsFolder::LocalAppData, local}});
  // Written before resolve_paths runs, since the copy is made during that call.
  write_file(roaming / L"varnal" / L"Varnal" / L"config" / L"config.toml", "normalize = true\n");
  CleanEnvironment clean;
  const auto paths = resolve_paths(*folders);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->config_file, roaming / L"varnalo" / L"Varnalo" / L"config" / L"config.toml");
  EXPECT_EQ(paths->cache_dir, local / L"varnalo" / L"Varnalo" / L"cache");
  EXPECT_EQ(read_file(paths->config_file), "normalize = true\n");
  // Shows that a file under this same roaming folder is not private by default, so the next check
  // cannot pass merely through inherited rights.
  EXPECT_FALSE(test::owner_only(roaming / L"varnal" / L"Varnal" / L"config" / L"config.toml"))
      << "the legacy file lets others read it";
  EXPECT_TRUE(test::owner_only(paths->config_file)) << "the copy, which may hold the token, is its user's alone";
  EXPECT_FALSE(std::filesystem::exists(local)) << "the cache folder is made when it is written";

  // RoamingAppData is still there; a missing LocalAppData alone fails the whole call, as no cache
  // variable is set to replace it.
  const auto no_local = folders_of({{WindowsFolder::RoamingAppData, roaming}});
  const auto failed = resolve_paths(*no_local);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ConfigError::Kind::NoHomeDir);
}

TEST(WindowsPaths, TheMusicFolderNeedsTheProfileFolder) {
  const std::filesystem::path music = L"C:\\Users\\J\u00fcrgen\\Music";
  // A complete Music path is still refused while Profile is missing.
  EXPECT_EQ(music_folder(*folders_of({{WindowsFolder::Music, music}})), std::nullopt);
  EXPECT_EQ(music_folder(*folders_of({{WindowsFolder::Music, music}, {WindowsFolder::Profile, L"C:\\Users\\J\u00fcrgen"}})),
            music);
}

TEST(WindowsPaths, ATokenMustBeUnicode) {
  struct Case {
    const char* name;
    std::wstring value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"trimmed", L"  t\u00f6ken ", "t\xC3\xB6ken"},
      {"unicode white space trimmed", L"\u00a0abc\u2003", "abc"},
      {"a lone surrogate is no text", L"tok\xD800", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnvironment clean;
    WideVariable token(L"VARNALO_DISCOGS_TOKEN", c.value);
    // The lone surrogate makes the whole token nullopt, with no U+FFFD put in its place, whereas
    // the folder variables keep such a character.
    EXPECT_EQ(env_discogs_token(), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core

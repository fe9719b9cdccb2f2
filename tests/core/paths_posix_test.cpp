// The per-user paths where the system's paths and environment are bytes: values that are
// not UTF-8, the owner-only bits of the legacy copy, and the Linux (XDG) folders.
#include "core/paths.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::EnvGuard;
using test::TempFolder;
using test::write_file;

// The application's folders under one root, or none at all.
class RootFolders final : public KnownFolders {
 public:
  explicit RootFolders(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}
  std::optional<AppFolders> app_folders(std::string_view organisation, std::string_view application) const override {
    // An empty root plays a system that can't name any per-user folders.
    if (!root_) return std::nullopt;
    // Both names go into the path, so the old varnal/Varnal and the new varnalo/Varnalo folders
    // stay apart under one root.
    const auto base = *root_ / organisation / application;
    return AppFolders{base / "config", base / "cache"};
  }
  std::optional<std::filesystem::path> profile_folder() const override { return std::nullopt; }
  std::optional<std::filesystem::path> music_folder() const override { return std::nullopt; }

 private:
  std::optional<std::filesystem::path> root_;
};

// Both spellings of each name are cleared, because a value left in the environment of whoever runs
// the tests would override the folders or the token under test.
void clean(EnvGuard& env) {
  for (const char* v : {"VARNALO_CONFIG_DIR", "VARNAL_CONFIG_DIR", "VARNALO_CACHE_DIR", "VARNAL_CACHE_DIR",
                        "VARNALO_DISCOGS_TOKEN", "VARNAL_DISCOGS_TOKEN"}) {
    env.unset(v);
  }
}

TEST(ReadEnv, BytesThatAreNotUtf8AreKept) {
  EnvGuard env;
  // A lone \xE9 at the end is an unfinished UTF-8 sequence. The older name is unset so that it
  // can't supply the answer.
  env.set("VARNALO_TEST_X", "caf\xE9").unset("VARNAL_TEST_X");
  EXPECT_EQ(read_env("VARNALO_TEST_X"), "caf\xE9");
}

// Reading a variable keeps such bytes, as the test above shows, but a token must be text: the same
// value gives no token here.
TEST(EnvDiscogsToken, UnicodeWhiteSpaceIsTrimmedAndBytesThatAreNotUtf8AreNoToken) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"unicode white space trimmed", "\u00a0abc\u2003", "abc"},
      {"not UTF-8", "caf\xE9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    clean(env);
    env.set("VARNALO_DISCOGS_TOKEN", c.value);
    EXPECT_EQ(env_discogs_token(), c.want);
  }
}

TEST(ResolvePaths, FoldersNamedByTheEnvironmentKeepTheirBytes) {
  EnvGuard env;
  clean(env);
  // The space at the end of "/conf " is deliberate: folder names are taken as they are, unlike the
  // token, which is trimmed.
  env.set("VARNALO_CONFIG_DIR", "/conf ").set("VARNALO_CACHE_DIR", "/cache\xE9");
  const auto paths = resolve_paths(RootFolders(std::nullopt));
  ASSERT_TRUE(paths.has_value()) << "both folders named: per-user folders aren't needed";
  // The native strings are compared so that the check is on the exact bytes.
  EXPECT_EQ(paths->config_file.native(), "/conf /config.toml");
  EXPECT_EQ(paths->cache_dir.native(), "/cache\xE9");
}

TEST(ResolvePaths, TheLegacyCopyIsOwnerOnly) {
  TempFolder root;
  const auto legacy = root / "varnal/Varnal/config/config.toml";
  const auto current = root / "varnalo/Varnalo/config/config.toml";
  write_file(legacy, "discogs-token = \"old\"\n");
  // The mode is set outright so that the old file is readable by everyone whatever the umask; a
  // copy that took over its mode would then fail the check below.
  ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);

  EnvGuard env;
  clean(env);
  // Resolving the paths is itself what makes the copy.
  ASSERT_TRUE(resolve_paths(RootFolders(root.path())).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(current.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LinuxFolders, XdgVariablesAndHome) {
  TempFolder home;
  const KnownFolders& folders = platform_known_folders();
  {
    EnvGuard env;
    env.set("HOME", home.path().string()).unset("XDG_CONFIG_HOME").unset("XDG_CACHE_HOME");
    const auto app = folders.app_folders("varnalo", "Varnalo");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->config_dir, home / ".config/varnalo");
    EXPECT_EQ(app->cache_dir, home / ".cache/varnalo");
    EXPECT_EQ(folders.app_folders("varnal", "Varnal")->config_dir, home / ".config/varnal");
    EXPECT_EQ(folders.profile_folder(), home.path());
  }
  {
    EnvGuard env;
    // Each variable is judged by itself: the absolute one is used, the relative one gives way to
    // .cache under HOME.
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", "/xdg/conf").set("XDG_CACHE_HOME", "relative");
    const auto app = folders.app_folders("varnalo", "Varnalo");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->config_dir, std::filesystem::path("/xdg/conf/varnalo"));
    EXPECT_EQ(app->cache_dir, home / ".cache/varnalo") << "a relative XDG value is ignored";
  }
  {
    EnvGuard env;
    // The config folder could still be named here, but the empty cache variable counts as unset
    // and there is no HOME to fall back on, so the result as a whole is empty.
    env.unset("HOME").set("XDG_CONFIG_HOME", "/xdg/conf").set("XDG_CACHE_HOME", "");
    EXPECT_EQ(folders.app_folders("varnalo", "Varnalo"), std::nullopt) << "no cache folder without HOME";
    EXPECT_EQ(folders.profile_folder(), std::nullopt);
  }
}

TEST(LinuxFolders, MusicFromUserDirs) {
  struct Case {
    std::string name;
    std::optional<std::string> user_dirs;
    std::optional<std::string> want;  // relative to HOME when it starts with "~/"
  };
  const Case cases[] = {
      {"no user-dirs.dirs", std::nullopt, std::nullopt},
      {"home-relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n", "~/Music"},
      {"absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
      {"last line wins", "XDG_MUSIC_DIR=\"$HOME/A\"\nXDG_MUSIC_DIR=\"$HOME/B\"\n", "~/B"},
      {"the home folder itself turns it off", "XDG_MUSIC_DIR=\"$HOME/\"\n", std::nullopt},
      {"relative value ignored", "XDG_MUSIC_DIR=\"Music\"\n", std::nullopt},
      {"no music line", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case keeps the user-dirs.dirs of an earlier one from being read.
    TempFolder home;
    if (c.user_dirs) write_file(home / ".config/user-dirs.dirs", *c.user_dirs);
    EnvGuard env;
    // With XDG_CONFIG_HOME unset the file is looked for in .config under HOME, where the case
    // wrote it.
    env.set("HOME", home.path().string()).unset("XDG_CONFIG_HOME");
    std::optional<std::filesystem::path> want;
    // Both characters of "~/" are cut, so "~/Music" becomes home / "Music". Leaving the slash
    // would make the right side absolute, and it would then replace home altogether.
    if (c.want) want = c.want->starts_with("~/") ? home / c.want->substr(2) : std::filesystem::path(*c.want);
    EXPECT_EQ(platform_known_folders().music_folder(), want);
    // The call without arguments must agree with the platform's own folders; HOME is set, so the
    // profile folder it needs is there.
    EXPECT_EQ(music_folder(), want);
  }
}

}  // namespace
}  // namespace varnalo::core

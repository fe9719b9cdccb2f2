// Per-user paths, environment overrides, the legacy copy and the Linux folders.
#include "core/paths.h"

#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::EnvGuard;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Per-user folders under one root, laid out as organisation/application/{config,cache}.
class FakeFolders final : public KnownFolders {
 public:
  explicit FakeFolders(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}
  std::optional<AppFolders> app_folders(std::string_view organisation, std::string_view application) const override {
    if (!root_) return std::nullopt;
    const auto base = *root_ / organisation / application;
    return AppFolders{base / "config", base / "cache"};
  }
  std::optional<std::filesystem::path> profile_folder() const override { return profile; }
  std::optional<std::filesystem::path> music_folder() const override { return music; }

  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> music;

 private:
  std::optional<std::filesystem::path> root_;
};

const char* const program_vars[] = {"VARNALO_CONFIG_DIR", "VARNAL_CONFIG_DIR",     "VARNALO_CACHE_DIR",
                                    "VARNAL_CACHE_DIR",   "VARNALO_DISCOGS_TOKEN", "VARNAL_DISCOGS_TOKEN"};

void clean(EnvGuard& env) {
  for (const char* v : program_vars) env.unset(v);
}

TEST(ReadEnv, PrefixFallbackAndEmptyValues) {
  struct Case {
    std::string name;
    std::optional<std::string> new_value;
    std::optional<std::string> old_value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"neither set", std::nullopt, std::nullopt, std::nullopt},
      {"new name", "a", std::nullopt, "a"},
      {"new name wins over old", "new", "old", "new"},
      {"empty new falls back", "", "old", "old"},
      {"unset new falls back", std::nullopt, "old", "old"},
      {"both empty", "", "", std::nullopt},
      {"white space counts as set and is kept", "  ", "old", "  "},
      {"bytes that are not UTF-8 are kept", "caf\xE9", std::nullopt, "caf\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.unset("VARNALO_TEST_X").unset("VARNAL_TEST_X");
    if (c.new_value) env.set("VARNALO_TEST_X", *c.new_value);
    if (c.old_value) env.set("VARNAL_TEST_X", *c.old_value);
    EXPECT_EQ(read_env("VARNALO_TEST_X"), c.want);
  }
  EnvGuard env;
  env.unset("OTHER_TEST_X").set("VARNAL_OTHER_TEST_X", "x");
  EXPECT_EQ(read_env("OTHER_TEST_X"), std::nullopt) << "only VARNALO_ names have a twin";
}

TEST(EnvDiscogsToken, TrimsAndRefusesBlankOrBadText) {
  struct Case {
    std::string name;
    std::optional<std::string> new_value;
    std::optional<std::string> old_value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"trimmed", " \tabc \n", std::nullopt, "abc"},
      {"unicode white space trimmed", "\u00a0abc\u2003", std::nullopt, "abc"},
      {"blank new hides the old one", "   ", "old", std::nullopt},
      {"old name used when new unset", std::nullopt, " old ", "old"},
      {"not UTF-8", "caf\xE9", std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    clean(env);
    if (c.new_value) env.set("VARNALO_DISCOGS_TOKEN", *c.new_value);
    if (c.old_value) env.set("VARNAL_DISCOGS_TOKEN", *c.old_value);
    EXPECT_EQ(env_discogs_token(), c.want);
  }
}

TEST(ResolvePaths, EnvironmentFoldersAndNoHomeDir) {
  TempFolder root;
  const FakeFolders folders(root.path());
  const FakeFolders none(std::nullopt);
  {
    EnvGuard env;
    clean(env);
    const auto paths = resolve_paths(folders);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->config_file, root / "varnalo/Varnalo/config/config.toml");
    EXPECT_EQ(paths->cache_dir, root / "varnalo/Varnalo/cache");
    EXPECT_FALSE(std::filesystem::exists(root / "varnalo")) << "nothing is created without a legacy file";
  }
  {
    EnvGuard env;
    clean(env);
    env.set("VARNALO_CONFIG_DIR", "").set("VARNAL_CONFIG_DIR", "old/conf");
    env.set("VARNALO_CACHE_DIR", "/new/cache").set("VARNAL_CACHE_DIR", "/old/cache");
    const auto paths = resolve_paths(folders);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->config_file, std::filesystem::path("old/conf/config.toml")) << "relative stays relative";
    EXPECT_EQ(paths->cache_dir, std::filesystem::path("/new/cache"));
  }
  {
    EnvGuard env;
    clean(env);
    env.set("VARNALO_CONFIG_DIR", "/conf ").set("VARNALO_CACHE_DIR", "/cache\xE9");
    const auto paths = resolve_paths(none);
    ASSERT_TRUE(paths.has_value()) << "both folders named: per-user folders aren't needed";
    EXPECT_EQ(paths->config_file.native(), "/conf /config.toml");
    EXPECT_EQ(paths->cache_dir.native(), "/cache\xE9");
  }
  for (const char* only : {"VARNALO_CONFIG_DIR", "VARNALO_CACHE_DIR"}) {
    SCOPED_TRACE(only);
    EnvGuard env;
    clean(env);
    env.set(only, "/somewhere");
    const auto paths = resolve_paths(none);
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().kind, ConfigError::Kind::NoHomeDir);
  }
}

TEST(ResolvePaths, CopiesTheLegacyFileOnceOwnerOnly) {
  TempFolder root;
  const FakeFolders folders(root.path());
  const auto legacy = root / "varnal/Varnal/config/config.toml";
  const auto current = root / "varnalo/Varnalo/config/config.toml";
  write_file(legacy, "discogs-token = \"old\"\n");
  ::chmod(legacy.c_str(), 0644);

  EnvGuard env;
  clean(env);
  ASSERT_TRUE(resolve_paths(folders).has_value());
  EXPECT_EQ(read_file(current), "discogs-token = \"old\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(current.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  write_file(legacy, "discogs-token = \"changed\"\n");
  ASSERT_TRUE(resolve_paths(folders).has_value());
  EXPECT_EQ(read_file(current), "discogs-token = \"old\"\n") << "a second run copies nothing";
  EXPECT_EQ(read_file(legacy), "discogs-token = \"changed\"\n") << "the old file is never touched";
}

TEST(ResolvePaths, LegacyCopySkippedSilently) {
  struct Case {
    std::string name;
    void (*arrange)(const std::filesystem::path& root);
    bool env_config_dir;
  };
  const Case cases[] = {
      {"legacy file is a folder",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "varnal/Varnal/config/config.toml");
       },
       false},
      {"config folder can't be created",
       [](const std::filesystem::path& root) {
         write_file(root / "varnal/Varnal/config/config.toml", "normalize = true\n");
         write_file(root / "varnalo/Varnalo", "a file where a folder goes");
       },
       false},
      {"VARNALO_CONFIG_DIR set",
       [](const std::filesystem::path& root) {
         write_file(root / "varnal/Varnal/config/config.toml", "normalize = true\n");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    c.arrange(root.path());
    EnvGuard env;
    clean(env);
    if (c.env_config_dir) env.set("VARNALO_CONFIG_DIR", (root / "elsewhere").string());
    EXPECT_TRUE(resolve_paths(FakeFolders(root.path())).has_value());
    EXPECT_FALSE(std::filesystem::is_regular_file(root / "varnalo/Varnalo/config/config.toml"));
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  }

  // A new config.toml wins whatever the legacy one holds.
  TempFolder root;
  write_file(root / "varnal/Varnal/config/config.toml", "old");
  write_file(root / "varnalo/Varnalo/config/config.toml", "new");
  EnvGuard env;
  clean(env);
  EXPECT_TRUE(resolve_paths(FakeFolders(root.path())).has_value());
  EXPECT_EQ(read_file(root / "varnalo/Varnalo/config/config.toml"), "new");
}

TEST(MusicFolder, NeedsTheProfileFolder) {
  FakeFolders folders(std::nullopt);
  folders.music = "/home/u/Music";
  EXPECT_EQ(music_folder(folders), std::nullopt);
  folders.profile = "/home/u";
  EXPECT_EQ(music_folder(folders), std::filesystem::path("/home/u/Music"));
  folders.music.reset();
  EXPECT_EQ(music_folder(folders), std::nullopt);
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
    env.set("HOME", home.path().string()).set("XDG_CONFIG_HOME", "/xdg/conf").set("XDG_CACHE_HOME", "relative");
    const auto app = folders.app_folders("varnalo", "Varnalo");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->config_dir, std::filesystem::path("/xdg/conf/varnalo"));
    EXPECT_EQ(app->cache_dir, home / ".cache/varnalo") << "a relative XDG value is ignored";
  }
  {
    EnvGuard env;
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
    TempFolder home;
    if (c.user_dirs) write_file(home / ".config/user-dirs.dirs", *c.user_dirs);
    EnvGuard env;
    env.set("HOME", home.path().string()).unset("XDG_CONFIG_HOME");
    std::optional<std::filesystem::path> want;
    if (c.want) want = c.want->starts_with("~/") ? home / c.want->substr(2) : std::filesystem::path(*c.want);
    EXPECT_EQ(platform_known_folders().music_folder(), want);
    EXPECT_EQ(music_folder(), want);
  }
}

}  // namespace
}  // namespace varnalo::core

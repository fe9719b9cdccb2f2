// Per-user paths, environment overrides and the legacy copy on every platform.
#include "core/paths.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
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
    // Without a root there are no per-user folders, which is how the tests reach the NoHomeDir
    // error.
    if (!root_) return std::nullopt;
    const auto base = *root_ / organisation / application;
    return AppFolders{base / "config", base / "cache"};
  }
  std::optional<std::filesystem::path> profile_folder() const override { return profile; }
  std::optional<std::filesystem::path> music_folder() const override { return music; }

  // These two are public and start empty so that a test can change them between calls on the same
  // object.
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> music;

 private:
  std::optional<std::filesystem::path> root_;
};

const char* const program_vars[] = {"VARNALO_CONFIG_DIR", "VARNAL_CONFIG_DIR",     "VARNALO_CACHE_DIR",
                                    "VARNAL_CACHE_DIR",   "VARNALO_DISCOGS_TOKEN", "VARNAL_DISCOGS_TOKEN"};

// Called before a test sets its own values, so that neither the new nor the old names carry
// anything over from the surrounding environment.
void clean(EnvGuard& env) {
  for (const char* v : program_vars) env.unset(v);
}

// The VARNALO_ name is asked first, and its VARNAL_ twin only if the first is unset or empty.
// White space isn't empty: "  " beats "old" and comes back untrimmed.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    // Both names start out unset, so a case that leaves a value out really tests an unset variable
    // and not an empty one.
    env.unset("VARNALO_TEST_X").unset("VARNAL_TEST_X");
    if (c.new_value) env.set("VARNALO_TEST_X", *c.new_value);
    if (c.old_value) env.set("VARNAL_TEST_X", *c.old_value);
    EXPECT_EQ(read_env("VARNALO_TEST_X"), c.want);
  }
  EnvGuard env;
  // The old-style name is given a value on purpose: a lookup that tried a twin for any name would
  // find "x".
  env.unset("OTHER_TEST_X").set("VARNAL_OTHER_TEST_X", "x");
  EXPECT_EQ(read_env("OTHER_TEST_X"), std::nullopt) << "only VARNALO_ names have a twin";
}

// The choice between the names comes before the trimming. With "   " in the new name and "old" in
// the old one, the new name counts as set, trims down to nothing, and the result is no token
// rather than "old".
TEST(EnvDiscogsToken, TrimsAndRefusesBlankOrBadText) {
  struct Case {
    std::string name;
    std::optional<std::string> new_value;
    std::optional<std::string> old_value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"trimmed", " \tabc \n", std::nullopt, "abc"},
      {"blank new hides the old one", "   ", "old", std::nullopt},
      {"old name used when new unset", std::nullopt, " old ", "old"},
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
  // Offers no per-user folders, so only the environment can name a place.
  const FakeFolders none(std::nullopt);
  {
    EnvGuard env;
    clean(env);
    const auto paths = resolve_paths(folders);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->config_file, root / "varnalo/Varnalo/config/config.toml");
    EXPECT_EQ(paths->cache_dir, root / "varnalo/Varnalo/cache");
    // Working out the paths must not leave folders behind; they may be missing when the caller
    // gets them.
    EXPECT_FALSE(std::filesystem::exists(root / "varnalo")) << "nothing is created without a legacy file";
  }
  {
    EnvGuard env;
    clean(env);
    // The two folders take opposite routes: the empty new config name falls back to the old one,
    // while the cache has both names set and the new one wins.
    env.set("VARNALO_CONFIG_DIR", "").set("VARNAL_CONFIG_DIR", "old/conf");
    env.set("VARNALO_CACHE_DIR", "/new/cache").set("VARNAL_CACHE_DIR", "/old/cache");
    const auto paths = resolve_paths(folders);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->config_file, std::filesystem::path("old/conf/config.toml")) << "relative stays relative";
    EXPECT_EQ(paths->cache_dir, std::filesystem::path("/new/cache"));
  }
  // Naming one folder isn't enough, because the other still has to come from the per-user folders,
  // and there are none.
  for (const char* only : {"VARNALO_CONFIG_DIR", "VARNALO_CACHE_DIR"}) {
    SCOPED_TRACE(only);
    EnvGuard env;
    clean(env);
    env.set(only, "/somewhere");
    const auto paths = resolve_paths(none);
    // Stops the test on failure, since the error is only there to read when there are no paths.
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error().kind, ConfigError::Kind::NoHomeDir);
  }
}

// Who may read the copy: paths_posix_test.cpp and paths_windows_test.cpp.
TEST(ResolvePaths, CopiesTheLegacyFileOnce) {
  TempFolder root;
  const FakeFolders folders(root.path());
  const auto legacy = root / "varnal/Varnal/config/config.toml";
  const auto current = root / "varnalo/Varnalo/config/config.toml";
  write_file(legacy, "discogs-token = \"old\"\n");

  EnvGuard env;
  clean(env);
  ASSERT_TRUE(resolve_paths(folders).has_value());
  EXPECT_EQ(read_file(current), "discogs-token = \"old\"\n");

  // The old file is changed between the runs so that a second copy would show up in the new file's
  // text.
  write_file(legacy, "discogs-token = \"changed\"\n");
  ASSERT_TRUE(resolve_paths(folders).has_value());
  EXPECT_EQ(read_file(current), "discogs-token = \"old\"\n") << "a second run copies nothing";
  EXPECT_EQ(read_file(legacy), "discogs-token = \"changed\"\n") << "the old file is never touched";
}

TEST(ResolvePaths, LegacyCopySkippedSilently) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing; the root
    // reaches them as an argument.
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
         // A plain file sits where the application's folder would go, so config can't be made
         // beneath it.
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
    // The folder lies inside the temporary root and is never created by the test, which lets the
    // check below show that resolving didn't create it either.
    if (c.env_config_dir) env.set("VARNALO_CONFIG_DIR", path_text(root / "elsewhere"));
    // A copy that can't be made, or isn't wanted, must not turn into an error: the paths are still
    // returned.
    EXPECT_TRUE(resolve_paths(FakeFolders(root.path())).has_value());
    EXPECT_FALSE(std::filesystem::is_regular_file(root / "varnalo/Varnalo/config/config.toml"));
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere"));
  }

  // A new config.toml wins whatever the legacy one holds.
  TempFolder root;
  // The two files differ in text, so the final read tells whether the new one was overwritten.
  write_file(root / "varnal/Varnal/config/config.toml", "old");
  write_file(root / "varnalo/Varnalo/config/config.toml", "new");
  EnvGuard env;
  clean(env);
  EXPECT_TRUE(resolve_paths(FakeFolders(root.path())).has_value());
  EXPECT_EQ(read_file(root / "varnalo/Varnalo/config/config.toml"), "new");
}

// A music folder counts only while the profile folder is known too: the first call gives nothing
// although one is set, and the second gives it once the profile is filled in.
TEST(MusicFolder, NeedsTheProfileFolder) {
  FakeFolders folders(std::nullopt);
  folders.music = "/home/u/Music";
  EXPECT_EQ(music_folder(folders), std::nullopt);
  folders.profile = "/home/u";
  EXPECT_EQ(music_folder(folders), std::filesystem::path("/home/u/Music"));
  // With the profile left in place, this shows that no music folder is made up from it.
  folders.music.reset();
  EXPECT_EQ(music_folder(folders), std::nullopt);
}

}  // namespace
}  // namespace varnalo::core

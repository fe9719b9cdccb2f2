// config.toml where paths are bytes and files have modes: files a reader must not wait on,
// owner-only bits, links kept, a path that is not text, and failures through the system-call seam.
#include "core/config.h"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/hostile_files.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// Runs load_config and save_config on real files in a fresh temporary folder for each case, and
// checks both the returned error and what stands on disk afterwards. Saves are judged by the mode
// bits, by links that must keep their text, and by how many files remain in the folder. Write
// failures are injected by changing the table sys_calls() returns, inside a scope that ends before
// the results are checked, so the later save in the same test works again.
TEST(LoadConfig, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // Reading either kind to its end would never finish, and opening a FIFO for reading normally
  // blocks until a writer comes, so a broken check shows up here as a hang.
  for (const auto& [name, kind] : {std::pair{"endless file", test::Hostile::EndlessFile},
                                   std::pair{"FIFO", test::Hostile::Fifo}}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    test::make_hostile(kind, dir / "config.toml");
    const auto loaded = load_config(dir / "config.toml");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, ConfigError::Kind::Io);
    EXPECT_NE(loaded.error().message().find(": not a regular file"), std::string::npos) << loaded.error().message();
  }
}

// A lone 0xE9 byte is no valid UTF-8, so the message carries U+FFFD in its place.
TEST(ConfigError, APathThatIsNotTextIsShownWithAReplacement) {
  EXPECT_EQ(ConfigError::io("/x/caf\xE9.toml", "boom").message(), "could not access /x/caf\uFFFD.toml: boom");
}

TEST(SaveConfig, OwnerOnlyCreatesFoldersAndClearsStaleTemporary) {
  TempFolder dir;
  const auto path = dir / "new" / "deeper" / "config.toml";
  write_file(path.parent_path() / "config.toml.tmp", "stale");
  const auto victim = dir / "victim";
  write_file(victim, "keep me");
  // The stale file goes again because create_symlink fails where the name is taken; its folder
  // stays for the link.
  std::filesystem::remove(path.parent_path() / "config.toml.tmp");
  std::filesystem::create_symlink(victim, path.parent_path() / "config.toml.tmp");

  Config c;
  c.discogs_token = "secret";
  ASSERT_TRUE(save_config(c, path).has_value());
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path), "discogs-token = \"secret\"\n");
  EXPECT_EQ(read_file(victim), "keep me") << "a link at the temporary name is never written through";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path.parent_path() / "config.toml.tmp")));
}

TEST(SaveConfig, ALinkedSettingsFileStaysALinkAndItsTargetIsReplaced) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Relative targets resolve from config/, so "../dotfiles/varnalo.toml" lands in the sibling
    // folder.
    std::vector<std::pair<std::string, std::string>> links;  // link (in config/) -> what it holds
    bool target_exists;
  };
  const Case cases[] = {
      {"relative link", {{"config.toml", "../dotfiles/varnalo.toml"}}, true},
      {"chain of links", {{"config.toml", "middle.toml"}, {"middle.toml", "../dotfiles/varnalo.toml"}}, true},
      {"link to a file not made yet", {{"config.toml", "../dotfiles/varnalo.toml"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path target = dir / "dotfiles" / "varnalo.toml";
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    // Without this file the link dangles, and the save has to create the target rather than
    // replace the link.
    if (c.target_exists) write_file(target, "normalize = false\n");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir / "config" / link);

    Config config;
    config.normalize = true;
    ASSERT_TRUE(save_config(config, dir / "config" / "config.toml").has_value());
    for (const auto& [link, to] : c.links) {
      ASSERT_TRUE(fs::is_symlink(dir / "config" / link)) << link;
      EXPECT_EQ(fs::read_symlink(dir / "config" / link), fs::path(to));
    }
    EXPECT_EQ(read_file(target), "normalize = true\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Counts the folder's entries: one means the target alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1)
        << "no temporary file is left beside the target";
  }
}

TEST(SaveConfig, AFailingWriteNamesTheSettingsFileAndTheNextSaveClearsUp) {
  for (const test::SysFault& fault : test::kWriteFaults) {
    SCOPED_TRACE(fault.name);
    TempFolder dir;
    const auto path = dir / "config.toml";
    write_file(path, "discogs-token = \"old\"\nnormalize = false\n");
    Config c;
    c.discogs_token = "new";
    c.normalize = true;
    std::expected<void, ConfigError> saved;
    {
      // Must stand before inject, so that what it puts back at the end of the scope is the table
      // without the fault.
      ScopedSysCalls restore;
      fault.inject(sys_calls());
      saved = save_config(c, path);
    }
    ASSERT_FALSE(saved.has_value());
    // The path named is config.toml, although the write that failed was to config.toml.tmp.
    EXPECT_EQ(saved.error().message(),
              "could not access " + path.string() + ": " + std::generic_category().message(fault.errno_value));
    EXPECT_EQ(read_file(path), "discogs-token = \"old\"\nnormalize = false\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "config.toml.tmp")) << "the failed save's temporary file stays";
    ASSERT_TRUE(save_config(c, path).has_value());
    EXPECT_NE(read_file(path).find("discogs-token = \"new\""), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "the next save removes the temporary file";
  }
}

TEST(SaveConfig, TextThatIsNotUtf8IsRefused) {
  TempFolder dir;
  const auto path = dir / "config.toml";
  write_file(path, "normalize = false\n");
  Config c;
  // TOML text must be UTF-8, so this path can't be stored; the save fails and the old file keeps
  // its content.
  c.output_dir = std::filesystem::path("/music/caf\xE9");
  const auto saved = save_config(c, path);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ConfigError::Kind::Io);
  EXPECT_EQ(read_file(path), "normalize = false\n");
}

}  // namespace
}  // namespace varnalo::core

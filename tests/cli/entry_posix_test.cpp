// The whole binary through what only POSIX has: symbolic links to settings, scripts and
// start-up files, a start-up file's mode, a terminal (tmux) for the token prompt, and what
// POSIX names, values and files may be: an escape in a name, a value that is not text, a FIFO.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/state.h"
#include "tests/cli/binary.h"
#include "tests/cli/entry_fixture.h"
#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::cli::entry_tests {
namespace {

namespace fs = std::filesystem;
using test::BinaryRun;

TEST_F(Binary, ConfigSetKeepsALinkedSettingsFileALink) {
  const fs::path target = dir_ / "dotfiles" / "varnalo.toml";
  test::write_file(target, "normalize = false\n");
  fs::create_directories(config_dir());
  fs::create_symlink(target, config_dir() / "config.toml");
  const BinaryRun set = run({"config", "set", "normalize", "on"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_TRUE(fs::is_symlink(config_dir() / "config.toml"));
  EXPECT_EQ(test::read_file(target), "normalize = true\n");
}

// The refresh never rewrites a script through a link out of the completions folder or in
// from outside it.
TEST_F(Binary, RefreshRewritesNoScriptThroughALink) {
  const ScriptPlaces at(dir_.path(), config_dir());
  expect_refreshed_only_when_ours(at,
                                  {
                                      {"a link in the folder to a file outside", at.link_out, false},
                                      {"a link outside to the script", at.link_in, false},
                                  },
                                  /*links=*/true);
}

// Uninstall removes the script through links only where whatever they lead to sits in the
// completions folder as the file system resolves it.
TEST_F(Binary, UninstallRemovesAScriptThroughALinkOnlyInItsOwnFolder) {
  const ScriptPlaces at(dir_.path(), config_dir());
  const std::string outside = "it is not a file in " + at.folder.string();
  expect_removed_only_when_ours(
      at,
      {
          {"the script through a linked config folder", at.config_link / "completions" / "varnalo.bash", ""},
          {"a link in the folder to a file outside", at.link_out, outside},
          {"a link outside to the script", at.link_in, outside},
          {"a loop of links in the folder", at.loop,
           "could not look at " + at.loop.string() + ": Too many levels of symbolic links"},
      },
      /*links=*/true);
}

// The block goes from the file a linked start-up file leads to, which keeps its mode, and
// the link stays a link.
TEST_F(Binary, UninstallKeepsALinkedStartUpFileALinkAndItsMode) {
  const fs::path rc = dir_ / "home" / ".bashrc";
  test::write_file(rc, "A\n# >>> varnalo tab completion >>>\nsource x\n# <<< varnalo tab completion <<<\nB\n");
  ::chmod(rc.c_str(), 0640);
  const fs::path link = dir_ / "home" / ".bashrc-link";
  fs::create_symlink(rc, link);
  State s;
  s.completion = Completion::On;
  s.completion_rc = link;
  write_state(s);

  const BinaryRun r = run({"completions", "uninstall"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Removed tab completion from " + link.string() + ".\n")) << r.out;
  EXPECT_EQ(test::read_file(rc), "A\nB\n");
  EXPECT_TRUE(fs::is_symlink(link));
  struct stat st {};
  ASSERT_EQ(::stat(rc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The prompt shows only on a terminal, only for the three Discogs commands, and only
// when the settings loaded.
TEST_F(Binary, TheTokenPromptRunsOnlyWhereItShould) {
  if (!test::require_programs({"tmux"})) return;
  struct Case {
    std::string name;
    std::string args;
    bool damaged;
    bool prompt;
  };
  const std::vector<Case> cases = {
      {"identify on a terminal", "identify", false, true},
      {"config on a terminal", "config get format", false, false},
      {"damaged settings", "identify", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_dir());
    if (c.damaged) test::write_file(config_dir() / "config.toml", "normalize = 1\n");
    const std::string command =
        "env -u VARNALO_DISCOGS_TOKEN -u VARNAL_DISCOGS_TOKEN VARNALO_CONFIG_DIR=" +
        testing::shell_quote(config_dir().string()) + " VARNALO_CACHE_DIR=" +
        testing::shell_quote(cache_dir().string()) + " " + testing::shell_quote(VARNALO_BINARY) + " " +
        c.args + "; echo EXIT=$?; sleep 30";
    testing::TmuxSession tmux(command, 100, 30);
    ASSERT_TRUE(tmux.ok());
    if (c.prompt) {
      ASSERT_TRUE(tmux.wait_for("Welcome to Varnalo!")) << tmux.capture();
      tmux.send_keys({"Enter"});
    }
    ASSERT_TRUE(tmux.wait_for("EXIT=")) << tmux.capture();
    const std::string screen = tmux.capture();
    if (!c.prompt) EXPECT_EQ(screen.find("Welcome to Varnalo!"), std::string::npos) << screen;
    if (c.damaged) EXPECT_NE(screen.find("is not valid config"), std::string::npos) << screen;
  }
}

// A POSIX environment's value may be bytes that are not text (a Windows one holds UTF-16).
TEST_F(Binary, InstallNamesNoShellForAShellValueThatIsNotText) {
  test::BinaryOptions o = options();
  o.env["SHELL"] = "\xff";
  const BinaryRun r = run({"completions", "install"}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("for this shell."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(config_dir() / "state.toml"));
}

TEST_F(Binary, AnEndlessFileOrAFifoAsTheSettingsFileGivesAnErrorNotAHang) {
  using test::Hostile;
  const fs::path file = config_dir() / "config.toml";
  expect_settings_file_refused({
      {"endless file", Hostile::EndlessFile, "error: could not access " + file.string() + ": not a regular file"},
      {"FIFO", Hostile::Fifo, "error: could not access " + file.string() + ": not a regular file"},
  });
}

// A POSIX name may hold a control character, which uninstall marks where it names it.
TEST_F(Binary, UninstallMarksAnEscapeInTheScriptsName) {
  const fs::path folder = config_dir() / "completions";
  expect_uninstall_says({
      {"a script named with an escape", "a\x1b[2Jb", true, false,
       "Removed " + (folder / "a<U+001B>[2Jb").string() + ".\nRemoved the empty folder " + folder.string() +
           ".\nTab completion is off. To turn it back on, load the script from your shell's startup file "
           "(see `varnalo completions --help`).\n"},
  });
}

}  // namespace
}  // namespace varnalo::cli::entry_tests

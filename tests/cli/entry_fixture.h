// The whole binary with its own config and cache folders, for the tests of its start-up,
// its exit codes, the config command and tab completion (entry_test.cpp and the files of
// one platform beside it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/state.h"
#include "tests/cli/binary.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli::entry_tests {

// Where a recorded script may stand: the script and another file in the completions
// folder, and a file of the user's outside it. make_links() adds links from the folder out
// and from outside in, a loop of links, and a link to the config folder.
struct ScriptPlaces {
  ScriptPlaces(const std::filesystem::path& root, const std::filesystem::path& config)
      : config_dir(config),
        folder(config / "completions"),
        script(folder / "varnalo.bash"),
        notes(root / "notes.txt"),
        link_out(folder / "notes-link"),
        link_in(root / "script-link"),
        loop(folder / "loop"),
        config_link(root / "config-link") {}

  // Lays the files out afresh.
  void make() const {
    std::filesystem::remove_all(folder);
    test::write_file(script, "script");
    test::write_file(folder / "other", "other");
    test::write_file(notes, "notes");
  }
  void make_links() const {
    namespace fs = std::filesystem;
    fs::create_symlink(notes, link_out);
    fs::create_symlink("loop", loop);
    fs::remove(link_in);
    fs::create_symlink(script, link_in);
    fs::remove(config_link);
    fs::create_directory_symlink(config_dir, config_link);
  }

  std::filesystem::path config_dir, folder, script, notes, link_out, link_in, loop, config_link;
};

class Binary : public ::testing::Test {
 protected:
  std::filesystem::path config_dir() const { return dir_ / "config"; }
  std::filesystem::path cache_dir() const { return dir_ / "cache"; }

  // The environment every run starts from: own folders, no token, no SHELL.
  test::BinaryOptions options() const {
    test::BinaryOptions o;
    o.env["VARNALO_CONFIG_DIR"] = config_dir().string();
    o.env["VARNALO_CACHE_DIR"] = cache_dir().string();
    for (const char* name : {"VARNAL_CONFIG_DIR", "VARNAL_CACHE_DIR", "VARNALO_DISCOGS_TOKEN",
                             "VARNAL_DISCOGS_TOKEN", "VARNALO_DISCOGS_URL", "SHELL"}) {
      o.env[name] = std::nullopt;
    }
    return o;
  }

  test::BinaryRun run(const std::vector<std::string>& args) const { return test::run_binary(args, options()); }
  test::BinaryRun run(const std::vector<std::string>& args, const test::BinaryOptions& o) const {
    return test::run_binary(args, o);
  }

  void write_state(const State& s) const {
    ASSERT_TRUE(save_state(s, config_dir() / "config.toml").has_value());
  }
  State read_state() const { return load_state(config_dir() / "config.toml"); }

  struct SettingsFileCase {
    const char* name;
    test::Hostile kind;
    std::string err_start;
  };
  // For each case a hostile file of that kind as config.toml: config path still answers,
  // config show fails with an error line starting `err_start`.
  void expect_settings_file_refused(const std::vector<SettingsFileCase>& cases) const {
    const std::filesystem::path file = config_dir() / "config.toml";
    for (const SettingsFileCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove_all(config_dir());
      make_hostile(c.kind, file);
      const test::BinaryRun path = run({"config", "path"});
      EXPECT_EQ(path.code, 0) << path.err;
      EXPECT_EQ(path.err, "");
      const test::BinaryRun show = run({"config", "show"});
      EXPECT_EQ(show.code, 1);
      EXPECT_EQ(show.out, "");
      EXPECT_EQ(show.err.rfind(c.err_start, 0), 0u) << show.err;
    }
  }

  struct UninstallCase {
    std::string name;
    std::optional<std::string> script;  // the name recorded in state.toml, beside the completions folder
    bool script_there;
    bool empty_folder;  // an empty completions folder stands (when no script is in it)
    std::string want;
    std::optional<std::string> shell = std::nullopt;  // recorded as completion-shell
  };
  // For each case the completions folder and state.toml laid out afresh, then uninstall:
  // it says `want`, leaves no completions folder and records completion as off.
  void expect_uninstall_says(const std::vector<UninstallCase>& cases) const {
    namespace fs = std::filesystem;
    const fs::path folder = config_dir() / "completions";
    for (const UninstallCase& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(folder);
      fs::remove(config_dir() / "state.toml");
      if (c.empty_folder) fs::create_directories(folder);
      if (c.script) {
        if (c.script_there) test::write_file(folder / *c.script, "script");
        State s;
        s.completion = Completion::On;
        s.completion_script = folder / *c.script;
        s.completion_shell = c.shell;
        write_state(s);
      }
      const test::BinaryRun r = run({"completions", "uninstall"});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, c.want);
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(read_state().completion, Completion::Off);
    }
  }

  struct RefreshCase {
    std::string name;
    std::filesystem::path recorded;
    bool written;
  };
  // For each case the places laid out afresh (with the links where `links`), a script of
  // another version recorded at `recorded`, then any run: the script is rewritten only
  // where it is written, and nothing else changes.
  void expect_refreshed_only_when_ours(const ScriptPlaces& at, const std::vector<RefreshCase>& cases,
                                       bool links = false) const {
    for (const RefreshCase& c : cases) {
      SCOPED_TRACE(c.name);
      at.make();
      if (links) at.make_links();
      State s;
      s.completion = Completion::On;
      s.completion_version = "0.3.0";
      s.completion_shell = "bash";
      s.completion_script = c.recorded;
      write_state(s);

      EXPECT_EQ(run({"config", "get", "format"}).code, 1);
      EXPECT_EQ(test::read_file(at.script) != "script", c.written);
      EXPECT_EQ(test::read_file(at.notes), "notes");
      if (!c.written) EXPECT_EQ(read_state(), s);
    }
  }

  struct RemovalCase {
    std::string name;
    std::filesystem::path recorded;
    std::string why;  // why it was left alone; empty: removed
  };
  // For each case the places laid out afresh (with the links where `links`), a script
  // recorded at `recorded`, then uninstall: it removes the script or names it and says
  // why it left it, and changes nothing else but the state.
  void expect_removed_only_when_ours(const ScriptPlaces& at, const std::vector<RemovalCase>& cases,
                                     bool links = false) const {
    namespace fs = std::filesystem;
    const std::string off =
        "Tab completion is off. To turn it back on, load the script from your shell's startup file "
        "(see `varnalo completions --help`).\n";
    for (const RemovalCase& c : cases) {
      SCOPED_TRACE(c.name);
      at.make();
      if (links) at.make_links();
      State s;
      s.completion = Completion::On;
      s.completion_script = c.recorded;
      write_state(s);

      const test::BinaryRun r = run({"completions", "uninstall"});
      EXPECT_EQ(r.code, 0) << r.err;
      if (c.why.empty()) {
        EXPECT_EQ(r.out, "Removed " + c.recorded.string() + ".\n" + off);
      } else {
        EXPECT_EQ(r.out, "Left " + c.recorded.string() + " alone: " + c.why +
                             ".\nNo tab completion was removed: the script recorded as installed was left alone. A "
                             "line that loads the script from your shell's startup file is removed by hand.\n");
      }
      EXPECT_EQ(fs::exists(at.script), !c.why.empty());
      EXPECT_EQ(test::read_file(at.notes), "notes");
      EXPECT_EQ(test::read_file(at.folder / "other"), "other");
      if (links) {
        for (const fs::path& link : {at.link_out, at.link_in, at.loop}) EXPECT_TRUE(fs::is_symlink(link)) << link;
      }
      EXPECT_EQ(read_state().completion, Completion::Off);
    }
  }

  test::TempFolder dir_;
};

}  // namespace varnalo::cli::entry_tests

// The whole varnalo binary: start-up order, where output goes, exit codes, the config
// command, and the completion refresh and removal, each run with its own folders. What
// only one platform has (links, file modes, FIFOs, a terminal) is in entry_posix_test.cpp
// and entry_windows_test.cpp.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/state.h"
#include "core/base/path_text.h"
#include "core/base/version.h"
#include "tests/cli/binary.h"
#include "tests/cli/entry_fixture.h"
#include "tests/support/hostile_files.h"
#include "tests/support/program_folders.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli::entry_tests {
namespace {

namespace fs = std::filesystem;
using test::BinaryOptions;
using test::BinaryRun;

// Each row runs the binary once and pins the exit code and both streams. Command lines that do not
// parse end with 2; ones that parse but cannot be carried out end with 1.
TEST_F(Binary, CommandLinesEndWithTheirCodeOnTheirStream) {
  struct Case {
    std::vector<std::string> args;
    int code;
    // An empty part is a strict demand, not a skipped check: the stream must then hold nothing at
    // all, so text that strays to the wrong stream fails the row. A part that is not empty need
    // only occur somewhere in the stream.
    std::string out_part;  // empty: standard output stays empty
    std::string err_part;  // empty: standard error stays empty
  };
  // The two cut-lead-secs rows belong together. After `--`, "-1" arrives as a value and fails the
  // 0–5 range check with code 1; without it, "-1" is taken for an option and the command line
  // itself is refused with code 2. On analyze, a bad cut lead is refused with code 2 as well.
  const std::vector<Case> cases = {
      {{}, 2, "", "Usage: varnalo <COMMAND>"},
      {{"--help"}, 0, "Zink Media, LLC.", ""},
      {{"-h"}, 0, "Zink Media, LLC.", ""},
      {{"-V"}, 0, fmt::format("varnalo {} (", core::program_version), ""},
      {{"config"}, 2, "", "Usage: varnalo config <COMMAND>"},
      {{"completions"}, 2, "", "Usage: varnalo completions [SHELL]"},
      {{"help", "config"}, 0, "Usage: varnalo config <COMMAND>", ""},
      {{"split"}, 2, "", "missing required argument '<FILE>...'"},
      {{"split", "-V"}, 2, "", "unknown option '-V'"},
      {{"analyze", "a.wav", "--cut-lead", "nan"}, 2, "", "cut lead must be 0\u20135 seconds, got NaN"},
      {{"identify"}, 1, "", "error: name the release with --release, --search, --barcode or --catno\n"},
      {{"identify", "--barcode", "x1"}, 1, "", "error: 'x1' is not a barcode: give its digits\n"},
      {{"split", "a.wav"}, 1, "", "error: review needs an interactive terminal; run split in one, or add --auto to use the automatic cuts without review\n"},
      {{"config", "get", "format"}, 1, "", "error: format is not set\n"},
      {{"config", "set", "cut-lead-secs", "--", "-1"}, 1, "",
       "error: invalid value for cut-lead-secs: cut lead must be 0\u20135 seconds, got -1\n"},
      {{"config", "set", "cut-lead-secs", "-1"}, 2, "", "unknown option '-1'"},
      {{"completions", "install"}, 1, "",
       "error: tab completion can't be turned on automatically for this shell. Print a script "
       "with `varnalo completions <SHELL>` and load it from your shell's startup file (see "
       "`varnalo completions --help`)" + test::profiles_named() + "\n"},
      {{"completions", "fish"}, 0, "complete -c varnalo", ""},
      {{"completions", "powershell"}, 0, "Register-ArgumentCompleter -Native -CommandName 'varnalo'", ""},
  };
  for (const Case& c : cases) {
    // The arguments joined by spaces label the trace, so a failure shows the command line it came
    // from; the row with no arguments shows as plain "varnalo".
    std::string shown = "varnalo";
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const BinaryRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.out_part.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
    }
    if (c.err_part.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
    // With a start position of 0, rfind can match only at the very beginning, so a code 1 message
    // must open with "error: ". Usage failures with code 2 are not held to this.
    if (c.code == 1) EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

// The install cannot succeed for any of these values, and its message must say which shell it was
// looking at.
TEST_F(Binary, InstallNamesTheShellFromTheEnvironment) {
  struct Case {
    std::optional<std::string> shell;
    std::string named;
  };
  // An empty SHELL gets the general wording rather than an empty name. The newline in the last
  // value comes out as the visible mark <U+000A>, so a value from the environment cannot split the
  // error over two lines.
  const std::vector<Case> cases = {
      {"/usr/bin/zsh", "for /usr/bin/zsh."},
      {"", "for this shell."},
      {"/usr/bin/z\nsh", "for /usr/bin/z<U+000A>sh."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    BinaryOptions o = options();
    o.env["SHELL"] = c.shell;
    const BinaryRun r = run({"completions", "install"}, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  // One look after the loop covers all the rows, because nothing in between would remove the file:
  // a failed install must not record any state.
  EXPECT_FALSE(fs::exists(config_dir() / "state.toml"));
}

// Both runs share an environment without the folder variables. `config path` shows what the
// program makes of that, and printing a script must then work all the same.
TEST_F(Binary, PrintingAScriptNeedsNoFoldersAndWritesNothing) {
  BinaryOptions o = options();
  for (const char* name : {"VARNALO_CONFIG_DIR", "VARNALO_CACHE_DIR", "HOME", "XDG_CONFIG_HOME",
                           "XDG_CACHE_HOME"}) {
    o.env[name] = std::nullopt;
  }
  const BinaryRun path = run({"config", "path"}, o);
  // The wanted code, output and error come from a helper, not from literals here, so this test
  // does not fix what `config path` answers without the variables.
  const test::ProgramAnswer want = test::config_path_without_variables();
  EXPECT_EQ(path.code, want.code) << path.err;
  EXPECT_EQ(path.out, want.out);
  EXPECT_EQ(path.err, want.err);

  // Working inside the temporary folder means a file written under a relative name would land
  // there too, and the emptiness check at the end would catch it.
  o.cwd = dir_.path();
  const BinaryRun script = run({"completions", "bash"}, o);
  EXPECT_EQ(script.code, 0) << script.err;
  EXPECT_NE(script.out.find("complete -F _varnalo varnalo"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// `config path` has to keep working when the settings do not load, since it tells the user which
// file to mend. `config show` needs the values and must fail.
TEST_F(Binary, ConfigPathSurvivesADamagedSettingsFile) {
  // This is well-formed TOML with the wrong type: normalize given as a string. The failure
  // therefore comes from checking the setting, not from broken syntax.
  test::write_file(config_dir() / "config.toml", "normalize = \"on\"\n");
  const BinaryRun path = run({"config", "path"});
  EXPECT_EQ(path.code, 0) << path.err;
  EXPECT_EQ(path.out, "config: " + (config_dir() / "config.toml").string() + "\ncache:  " +
                          cache_dir().string() + "\n");
  EXPECT_EQ(path.err, "");

  const BinaryRun show = run({"config", "show"});
  EXPECT_EQ(show.code, 1);
  EXPECT_EQ(show.out, "");
  // Only the start of the message, with the file's path, and its closing advice are pinned; the
  // detail between them is left open.
  EXPECT_EQ(show.err.rfind("error: " + (config_dir() / "config.toml").string() + " is not valid config: ", 0), 0u)
      << show.err;
  EXPECT_NE(show.err.find("fix or delete the file, then try again\n"), std::string::npos);
}

TEST_F(Binary, HostileSettingsFilesGiveAnErrorNotACrashOrHang) {
  using test::Hostile;
  const fs::path file = config_dir() / "config.toml";
  // The two deeply nested files can be read but are refused as config, while a folder in the
  // file's place fails earlier, on access, and so has a different message.
  const std::vector<SettingsFileCase> cases = {
      {"deep dotted keys", Hostile::DeepDottedKeys, "error: " + file.string() + " is not valid config: "},
      {"deep table headers", Hostile::DeepTableHeaders, "error: " + file.string() + " is not valid config: "},
      {"a folder", Hostile::Folder, "error: could not access " + file.string() + ": Is a directory"},
  };
  expect_settings_file_refused(cases);
}

// The steps build on one settings file: what an earlier run saved is what the later ones show,
// read back and unset, so their order matters.
TEST_F(Binary, ConfigSetGetUnsetShow) {
  // The value is tidied before it is stored: " FLAC " loses its spaces and capitals, and get
  // returns "flac".
  const BinaryRun set = run({"config", "set", "format", " FLAC "});
  EXPECT_EQ(set.out, "Saved format.\n");
  EXPECT_EQ(run({"config", "get", "format"}).out, "flac\n");
  EXPECT_EQ(run({"config", "set", "discogs-token", "abcdefghi"}).code, 0);
  EXPECT_EQ(run({"config", "get", "discogs-token"}).out, "abcdefghi\n");

  BinaryOptions with_env = options();
  // The token is set under the older variable name only, yet the notice at the end of show speaks
  // of VARNALO_DISCOGS_TOKEN.
  with_env.env["VARNAL_DISCOGS_TOKEN"] = "from-the-older-name";
  const BinaryRun show = run({"config", "show"}, with_env);
  EXPECT_EQ(show.code, 0) << show.err;
  // The row still shows the stored token, not the one from the environment, and masks it: of the
  // nine characters in "abcdefghi" only the last four are visible. `config get` above printed the
  // token in full.
  EXPECT_NE(show.out.find("discogs-token    ****fghi\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("format           flac\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("snap-window-secs 10 (default)\n"), std::string::npos) << show.out;
  EXPECT_TRUE(show.out.ends_with("\n\nVARNALO_DISCOGS_TOKEN is set and overrides discogs-token.\n"))
      << show.out;
  // The table has 15 rows, as the tests below count without the override; the blank line and the
  // notice about the variable make 17.
  EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 17);

  // normalize was never set here, and unsetting it still reports success, so unset can be repeated
  // without harm.
  EXPECT_EQ(run({"config", "unset", "normalize"}).out, "Unset normalize.\n");
  EXPECT_EQ(run({"config", "unset", "format"}).out, "Unset format.\n");
  EXPECT_EQ(run({"config", "get", "format"}).code, 1);

  // The command accepts the words on and off for a switch; "1" is refused, not read as on.
  const BinaryRun bad = run({"config", "set", "normalize", "1"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "error: invalid value for normalize: expected on or off, got '1'\n");
}

TEST_F(Binary, ShowListsTheDefaultsOfAFreshInstall) {
  BinaryOptions o = options();
  // HOME points into the test's own folder and XDG_CONFIG_HOME is dropped, so defaults that depend
  // on them cannot pick up the settings of whoever runs the tests.
  o.env["HOME"] = (dir_ / "home").string();
  o.env["XDG_CONFIG_HOME"] = std::nullopt;
  const fs::path out_dir = dir_ / "tracks";
  fs::create_directories(out_dir);
  ASSERT_EQ(run({"config", "set", "output-dir", out_dir.string()}, o).code, 0);
  const BinaryRun show = run({"config", "show"}, o);
  EXPECT_EQ(show.code, 0) << show.err;
  // record-dir was not set, so it takes over output-dir and is still marked as a default. Matching
  // the end of the output also pins it as the last row.
  const std::string want_tail = "record-dir       " + out_dir.string() + " (default)\n";
  EXPECT_TRUE(show.out.ends_with(want_tail)) << show.out;
  EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 15);
}

// show is a table for people: a value's control characters can neither break its row nor
// reach the terminal. get is for scripts and gives the value as stored.
TEST_F(Binary, ShowMarksTheControlCharactersOfValuesAndGetKeepsThem) {
  // The doubled backslashes put TOML escapes into the file, not raw control characters. The file
  // stays valid, and the newline, escape, bell and delete characters appear only once it is
  // parsed.
  test::write_file(config_dir() / "config.toml",
                   "output-dir = \"/music\\nnew\"\n"
                   "input-device = \"desk\\u001b]0;x\\u0007\\u007fmic\"\n");
  const BinaryRun show = run({"config", "show"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find("output-dir       /music<U+000A>new\n"), std::string::npos) << show.out;
  // Two kinds of mark are expected: the escape and bell characters become <U+001B> and <U+0007>,
  // while delete (0x7F) becomes the replacement character U+FFFD.
  EXPECT_NE(show.out.find("input-device     desk<U+001B>]0;x<U+0007>\uFFFDmic\n"), std::string::npos) << show.out;
  // The value record-dir borrows from output-dir passes through the same marking as one set
  // directly.
  EXPECT_NE(show.out.find("record-dir       /music<U+000A>new (default)\n"), std::string::npos) << show.out;
  // Still 15 lines, as for values without control characters: the newline inside output-dir added
  // no row.
  EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 15) << show.out;

  EXPECT_EQ(run({"config", "get", "output-dir"}).out, "/music\nnew\n");
  EXPECT_EQ(run({"config", "get", "input-device"}).out, "desk\x1b]0;x\x07\x7fmic\n");
}

// The refresh happens as a side effect of an ordinary command. Here that command itself fails on
// the settings, which shows that the refresh does not depend on them.
TEST_F(Binary, RefreshRewritesAScriptMadeByAnotherVersion) {
  State s;
  s.completion = Completion::On;
  s.completion_version = "0.3.0";
  s.completion_shell = "zsh";
  s.completion_script = config_dir() / "completions" / "_varnalo";  // its folder not made yet
  write_state(s);
  test::write_file(config_dir() / "config.toml", "normalize = \"on\"\n");  // damaged: still refreshed

  EXPECT_EQ(run({"config", "show"}).code, 1);
  ASSERT_TRUE(fs::exists(*s.completion_script));
  // The first line is the one zsh looks for in a completion file, so the script was made for the
  // recorded shell, zsh.
  EXPECT_EQ(test::read_file(*s.completion_script).rfind("#compdef varnalo\n", 0), 0u);
  // The whole state is compared, with the version as the one permitted change: a refresh must
  // carry the shell, script path and on/off choice over untouched.
  State after = s;
  after.completion_version = std::string(core::program_version);
  EXPECT_EQ(read_state(), after);
}

TEST_F(Binary, RefreshLeavesEverythingAloneUnlessItApplies) {
  struct Case {
    std::string name;
    std::optional<Completion> completion;
    std::optional<std::string> version;
    std::optional<std::string> shell;
    bool script;
    bool written;
  };
  // Each row breaks one condition for a refresh, except "no version": a missing version counts as
  // out of date, so that script is written. "Zsh" is refused because the shell's name has to match
  // in case too.
  const std::vector<Case> cases = {
      {"same version", Completion::On, std::string(core::program_version), "bash", true, false},
      {"no version", Completion::On, std::nullopt, "bash", true, true},
      {"shell with a capital", Completion::On, "0.3.0", "Zsh", true, false},
      {"no script", Completion::On, "0.3.0", "bash", false, false},
      {"turned off", Completion::Off, "0.3.0", "bash", true, false},
      {"never recorded", std::nullopt, "0.3.0", "bash", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own file name and the file is not made beforehand, so its existence after
    // the run can only mean that this row's run wrote it.
    const fs::path script = config_dir() / "completions" / c.name;
    State s;
    s.completion = c.completion;
    s.completion_version = c.version;
    s.completion_shell = c.shell;
    if (c.script) s.completion_script = script;
    write_state(s);
    // Any command would do to set off the refresh; this one ends with 1 simply because format is
    // not set.
    EXPECT_EQ(run({"config", "get", "format"}).code, 1);
    EXPECT_EQ(fs::exists(script), c.written);
    // The row that is written is left out, since a refresh changes the recorded version. In the
    // others the state must come back exactly as it was.
    if (!c.written) EXPECT_EQ(read_state(), s);
  }
}

// The refresh rewrites only the program's own script: a file that state.toml names out of
// the completions folder keeps its bytes (through links: entry_posix_test.cpp).
TEST_F(Binary, RefreshRewritesOnlyItsOwnScript) {
  const ScriptPlaces at(dir_.path(), config_dir());
  // The path in the last row begins with the folder's own path but climbs out of it through the
  // two "..", so comparing the beginnings of the paths would wrongly accept it.
  expect_refreshed_only_when_ours(at, {
                                          {"the script", at.script, true},
                                          {"a file outside", at.notes, false},
                                          {"a way out with ..", at.folder / ".." / ".." / "notes.txt", false},
                                      });
}

TEST_F(Binary, UninstallRemovesTheBlockScriptAndKeys) {
  const fs::path rc = dir_ / "home" / ".bashrc";
  // The blank line before the opening marker goes along with the block: "A", blank, block, "B"
  // must end as "A\nB\n", with no gap left behind.
  const std::string before = "A\n\n# >>> varnalo tab completion >>>\nsource x\nsource y\n"
                             "# <<< varnalo tab completion <<<\nB\n";
  test::write_file(rc, before);
  const fs::path script = config_dir() / "completions" / "varnalo.bash";
  test::write_file(script, "script");
  State s;
  // This key has nothing to do with completion. It is set so that the check on the state below can
  // show uninstall keeping it.
  s.token_help_shown = true;
  s.completion = Completion::On;
  s.completion_version = "0.4.0";
  s.completion_shell = "bash";
  s.completion_script = script;
  s.completion_rc = rc;
  write_state(s);

  const BinaryRun r = run({"completions", "uninstall"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The full text also fixes the order of the report: start-up file, script, then the folder,
  // which can only go once the script in it is gone.
  EXPECT_EQ(r.out, "Removed tab completion from " + rc.string() + ".\nRemoved " + script.string() +
                       ".\nRemoved the empty folder " + (config_dir() / "completions").string() +
                       ".\nTab completion is off. To turn it back on, load the script from your shell's startup file "
                       "(see `varnalo completions --help`).\n");
  EXPECT_EQ(test::read_file(rc), "A\nB\n");
  EXPECT_FALSE(fs::exists(script));
  EXPECT_FALSE(fs::exists(config_dir() / "completions"));
  // Everything recorded about the installation (version, shell, script, start-up file) must be
  // cleared. Completion becomes Off rather than unset, so the choice itself stays on record.
  State off;
  off.token_help_shown = true;
  off.completion = Completion::Off;
  EXPECT_EQ(read_state(), off);
  for (const fs::path& p : fs::directory_iterator(dir_ / "home")) {
    EXPECT_FALSE(p.filename().string().starts_with(".bashrc.varnalo-")) << p;  // no temporary left
  }

  // A second uninstall is no error: it finds nothing recorded, says so and ends with 0.
  const BinaryRun again = run({"completions", "uninstall"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "No tab completion was removed: none is recorded as installed. A line that loads the script "
                       "from your shell's startup file is removed by hand.\n");
}

// Uninstall names each thing it removed; where it removed nothing it says so, and that a
// line the user added (for fish, a script saved in fish's folder) is theirs to remove,
// rather than that completion is off.
TEST_F(Binary, UninstallSaysWhatItRemoved) {
  const std::string off =
      "Tab completion is off. To turn it back on, load the script from your shell's startup file "
      "(see `varnalo completions --help`).\n";
  const std::string by_hand = ". A line that loads the script from your shell's startup file is removed by hand.\n";
  const fs::path folder = config_dir() / "completions";
  const std::string none = "No tab completion was removed: none is recorded as installed" + by_hand;
  const std::string fish_off =
      "Tab completion is off. To turn it back on, save the script as ~/.config/fish/completions/varnalo.fish "
      "(see `varnalo completions --help`).\n";
  const std::string fish_by_hand = ". A script saved as ~/.config/fish/completions/varnalo.fish is removed by hand.\n";
  const std::string not_found = "No tab completion was removed: none was found where it is recorded as installed";
  const std::string folder_gone = "Removed the empty folder " + folder.string() + ".\n";
  // The last three rows show how the wording for fish is chosen. A recorded shell decides; without
  // one, the script's name does, so "varnalo.fish" alone gets the fish text, while the same name
  // beside a recorded "bash" gets the general one.
  const std::vector<UninstallCase> cases = {
      {"nothing recorded", std::nullopt, false, false, none},
      {"nothing recorded, an empty folder", std::nullopt, false, true, folder_gone + none},
      {"a script recorded and removed", "varnalo.bash", true, false,
       "Removed " + (folder / "varnalo.bash").string() + ".\n" + folder_gone + off},
      {"a script recorded that is gone", "varnalo.zsh", false, false, not_found + by_hand},
      {"fish recorded", "script", true, false,
       "Removed " + (folder / "script").string() + ".\n" + folder_gone + fish_off, "fish"},
      {"a fish script's name", "varnalo.fish", false, false, not_found + fish_by_hand},
      {"another shell recorded beside a fish script's name", "varnalo.fish", false, false, not_found + by_hand,
       "bash"},
  };
  expect_uninstall_says(cases);
}

// Uninstall says tab completion is off only when what the shell loads is gone: the script,
// or the startup-file block that loads it; for fish, which loads a script saved in its own
// folder by itself, not while that script stands: then it may still be on, and what was
// removed is not followed by a line saying nothing was. An empty folder removed loads nothing.
TEST_F(Binary, UninstallSaysOffOnlyWhenWhatTheShellLoadsIsGone) {
  const fs::path folder = config_dir() / "completions";
  const fs::path home = dir_ / "home";
  const fs::path fish_script = home / ".config" / "fish" / "completions" / "varnalo.fish";
  const fs::path outside = home / "varnalo.bash";
  const fs::path rc = home / "startup";  // the shell's own: ~/.bashrc, config.fish, rc.elv
  const std::string see = " (see `varnalo completions --help`).\n";
  const std::string off = "Tab completion is off. To turn it back on, load the script from your shell's startup file" + see;
  const std::string by_hand = ". A line that loads the script from your shell's startup file is removed by hand.\n";
  const std::string fish_by_hand = ". A script saved as ~/.config/fish/completions/varnalo.fish is removed by hand.\n";
  const std::string fish_off =
      "Tab completion is off. To turn it back on, save the script as ~/.config/fish/completions/varnalo.fish" + see;
  const std::string left = "No tab completion was removed: the script recorded as installed was left alone";
  const std::string may_load = "Tab completion may still be on: the script recorded as installed was left alone";
  const std::string not_found = "No tab completion was removed: none was found where it is recorded as installed";
  const std::string folder_gone = "Removed the empty folder " + folder.string() + ".\n";
  const std::string block_gone = "Removed tab completion from " + rc.string() + ".\n";
  // Uninstall names a script it will not touch in a line of its own, before the closing sentence,
  // so the reason is given even when the block was removed.
  const auto left_alone = [&](const fs::path& p) {
    return "Left " + p.string() + " alone: it is not a file in " + folder.string() + ".\n";
  };
  struct Case {
    std::string name;
    std::string shell;
    fs::path script;  // recorded; made when it lies outside the completions folder
    bool block;       // completion-rc recorded, its file holding a block
    std::string want;
  };
  // Compare the rows that have a block and an outside script. For bash the block was what loaded
  // the script, so completion is off. For fish the same steps end in "may still be on", wherever
  // outside the folder that script lies.
  const std::vector<Case> cases = {
      {"fish's own script left, an empty folder", "fish", fish_script, false,
       left_alone(fish_script) + folder_gone + left + fish_by_hand},
      {"a script outside left, an empty folder", "bash", outside, false, left_alone(outside) + folder_gone + left + by_hand},
      {"a recorded script gone, an empty folder", "zsh", folder / "varnalo.zsh", false,
       folder_gone + not_found + by_hand},
      {"the block removed, the script it loads left", "bash", outside, true,
       block_gone + left_alone(outside) + folder_gone + off},
      {"the block removed, fish's own script left", "fish", fish_script, true,
       block_gone + left_alone(fish_script) + folder_gone + may_load + fish_by_hand},
      {"the block removed, a fish script outside left", "fish", outside, true,
       block_gone + left_alone(outside) + folder_gone + may_load + fish_by_hand},
      {"the block removed, fish's script gone", "fish", folder / "varnalo.fish", true,
       block_gone + folder_gone + fish_off},
      {"the block removed, the script gone", "elvish", folder / "varnalo.elv", true, block_gone + folder_gone + off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a clean home and an empty completions folder. Otherwise a script or
    // start-up file from the row before could change the outcome, and the line about the removed
    // folder would not appear each time.
    fs::remove_all(home);
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A script path inside the completions folder is recorded but not created, which is how the
    // rows about a script that is gone come about.
    if (c.script.parent_path() != folder) test::write_file(c.script, "script");
    State s;
    s.completion = Completion::On;
    s.completion_shell = c.shell;
    s.completion_script = c.script;
    if (c.block) {
      test::write_file(rc, "A\n# >>> varnalo tab completion >>>\nsource x\n# <<< varnalo tab completion <<<\n");
      s.completion_rc = rc;
    }
    write_state(s);

    const BinaryRun r = run({"completions", "uninstall"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    if (c.script.parent_path() != folder) EXPECT_EQ(test::read_file(c.script), "script");
    if (c.block) EXPECT_EQ(test::read_file(rc), "A\n");
    // The empty folder goes in every row, even where the recorded script was left alone.
    EXPECT_FALSE(fs::exists(folder));
    // The state turns to Off even in the rows whose text says completion may still be on: it
    // records the uninstall, not what the shell loads.
    EXPECT_EQ(read_state().completion, Completion::Off);
  }
}

// Uninstall removes a file only where its name sits in the completions folder as the file
// system resolves it; anything else it names and leaves (through links: entry_posix_test.cpp).
TEST_F(Binary, UninstallRemovesOnlyAFileInItsOwnFolder) {
  const ScriptPlaces at(dir_.path(), config_dir());
  const std::string outside = "it is not a file in " + at.folder.string();
  // An empty last field means the file is removed; otherwise it is the reason given for leaving
  // it. Going out and back in through ".." ends at the same file and so counts as inside, whereas
  // the folder itself is not a file in the folder.
  expect_removed_only_when_ours(at, {
                                        {"the script", at.script, ""},
                                        {"the script by a way out and back in",
                                         at.folder / ".." / "completions" / "varnalo.bash", ""},
                                        {"a file outside", at.notes, outside},
                                        {"a way out with ..", at.folder / ".." / ".." / "notes.txt", outside},
                                        {"the folder itself", at.folder, outside},
                                    });
}

// With no state.toml to start from, uninstall still removes the empty folder and writes a state,
// so the choice of Off is recorded for later runs.
TEST_F(Binary, UninstallWithoutStateWritesTheDefaultOff) {
  fs::create_directories(config_dir() / "completions");
  const BinaryRun r = run({"completions", "uninstall"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(config_dir() / "completions"));
  State off;
  off.completion = Completion::Off;
  EXPECT_EQ(read_state(), off);
  // The exact text shows that fields without a value are left out of the file: only the two keys
  // that have one are written.
  EXPECT_EQ(test::read_file(config_dir() / "state.toml"), "token-help-shown = false\ncompletion = \"off\"\n");
}

TEST_F(Binary, UninstallKeepsAFolderThatIsNotEmptyAndRemovesNoFolderNamedAsScript) {
  // The recorded script is really a folder with a file in it. Uninstall must neither empty nor
  // delete it, and still ends with 0.
  const fs::path folder_as_script = dir_ / "a-folder";
  test::write_file(folder_as_script / "keep.txt", "x");
  // A file the program did not record keeps the completions folder from being empty, so the folder
  // must stay along with it.
  test::write_file(config_dir() / "completions" / "other", "y");
  State s;
  s.completion = Completion::On;
  s.completion_script = folder_as_script;
  write_state(s);
  EXPECT_EQ(run({"completions", "uninstall"}).code, 0);
  EXPECT_TRUE(fs::exists(folder_as_script / "keep.txt"));
  EXPECT_TRUE(fs::exists(config_dir() / "completions" / "other"));
}

TEST_F(Binary, UninstallLeavesAStartUpFileItCannotUse) {
  struct Case {
    std::string name;
    std::string text;
    fs::perms mode;
    int code;
    bool rewritten;
  };
  const std::string block = "# >>> varnalo tab completion >>>\nx\n# <<< varnalo tab completion <<<\n";
  // Only the read-only file is an error, since it holds a block that should go but cannot. A file
  // that is not UTF-8 or has an opening marker without its closing one is passed over, and the
  // uninstall goes on.
  const std::vector<Case> cases = {
      {"not UTF-8", "A\xff\n" + block, fs::perms(0644), 0, false},
      {"read-only", "A\n" + block, fs::perms(0444), 1, false},  // on Windows its read-only attribute
      {"no block", "A\n# >>> varnalo tab completion >>>\n", fs::perms(0644), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path rc = dir_ / "rc" / c.name;
    test::write_file(rc, c.text);
    // The mode is set after writing, as the text could not be written to a file that is already
    // read-only.
    fs::permissions(rc, c.mode);
    const fs::path script = config_dir() / "completions" / "varnalo.bash";
    test::write_file(script, "script");
    State s;
    s.completion = Completion::On;
    s.completion_script = script;
    s.completion_rc = rc;
    write_state(s);

    const BinaryRun r = run({"completions", "uninstall"});
    fs::permissions(rc, fs::perms(0644));  // so the folder can go
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(test::read_file(rc), c.text);
    if (c.code == 1) {
      // A start-up file that cannot be updated stops the uninstall before anything else changes:
      // the script stays and the state is as before. The block thus never loads a script that is
      // gone, and the command can be run again.
      EXPECT_EQ(r.err, "error: could not update " + rc.string() + ": Permission denied\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(fs::exists(script));
      EXPECT_EQ(read_state(), s);
    } else {
      // When the start-up file was passed over, the output does not mention it: the report begins
      // with the script.
      EXPECT_EQ(r.out, "Removed " + script.string() + ".\nRemoved the empty folder " +
                           script.parent_path().string() + ".\nTab completion is off. To turn it back on, load the script from your shell's startup "
                           "file (see `varnalo completions --help`).\n");
      EXPECT_FALSE(fs::exists(script));
      EXPECT_EQ(read_state().completion, Completion::Off);
    }
  }
}

// Printing a script into a pipe whose reader has closed it is ordinary use, as with `head`. The
// run ends with 1 but, unlike the other failures with that code, without an "error: " line.
TEST_F(Binary, AReaderThatWentAwayEndsTheRunQuietly) {
  BinaryOptions o = options();
  o.close_stdout_early = true;
  const BinaryRun r = run({"completions", "zsh"}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace varnalo::cli::entry_tests

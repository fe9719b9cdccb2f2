// state.toml: all-or-nothing loading, key order and in-place writes. A FIFO or an endless
// device in its place is in state_posix_test.cpp.
#include "cli/state.h"

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/config.h"
#include "tests/support/hostile_files.h"
#include "tests/support/symlinks.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// Pins how the state record is loaded from and saved to state.toml, which lies beside the
// config.toml whose path the calls are given. Loading yields the whole record or the default one:
// a single bad value, a syntax error or a byte that is not UTF-8 drops the good keys as well.
// Saving writes the set fields in a fixed order, creates missing folders and rewrites an existing
// file in place. The filled record built here is the common measure: one test parses text into it,
// another writes it out and reads it back.
State installed() {
  State s;
  s.token_help_shown = true;
  s.completion = Completion::On;
  s.completion_version = "0.4.0";
  s.completion_shell = "bash";
  s.completion_script = "/home/u/.config/varnalo/completions/varnalo.bash";
  s.completion_rc = "/home/u/.bashrc";
  return s;
}

TEST(LoadState, FileContents) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // nothing: no file
    State want;
  };
  State shown;
  shown.token_help_shown = true;
  State off;
  off.completion = Completion::Off;
  // The text with every key starts with a UTF-8 byte order mark and mixes single and double
  // quotes, and must load all the same. Each spoiled text also carries at least one good key, so a
  // loader that kept what it could would not give State{}.
  const Case cases[] = {
      {"no file", std::nullopt, State{}},
      {"empty file", "", State{}},
      {"every key",
       "\xEF\xBB\xBFtoken-help-shown = true\ncompletion = 'on'\ncompletion-version = \"0.4.0\"\n"
       "completion-shell = \"bash\"\ncompletion-script = \"/home/u/.config/varnalo/completions/varnalo.bash\"\n"
       "completion-rc = \"/home/u/.bashrc\"\n",
       installed()},
      {"unknown keys are skipped", "other = [1]\ntoken-help-shown = true\n", shown},
      {"completion off alone", "completion = \"off\"\n", off},
      {"completion in capitals spoils the whole file", "token-help-shown = true\ncompletion = \"On\"\n", State{}},
      {"a wrong type spoils the whole file",
       "token-help-shown = \"true\"\ncompletion = \"on\"\ncompletion-shell = \"bash\"\n", State{}},
      {"a path that is not a string", "token-help-shown = true\ncompletion-rc = 3\n", State{}},
      {"syntax error", "token-help-shown = true\ncompletion = \n", State{}},
      {"not UTF-8", "token-help-shown = true\ncompletion-shell = \"b\xE9sh\"\n", State{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.text) write_file(dir / "state.toml", *c.text);
    EXPECT_EQ(load_state(dir / "config.toml"), c.want);
    EXPECT_EQ(std::filesystem::exists(dir / "state.toml"), c.text.has_value()) << "loading creates nothing";
    if (c.text) EXPECT_EQ(read_file(dir / "state.toml"), *c.text) << "loading changes nothing";
  }
  TempFolder dir;
  // Here the name exists but is a folder, so there is no text to read.
  std::filesystem::create_directory(dir / "state.toml");
  EXPECT_EQ(load_state(dir / "config.toml"), State{});
}

TEST(LoadState, HostileFilesGiveTheDefaultWithoutCrashOrHang) {
  using test::Hostile;
  // Deep nesting can exhaust the stack of a parser that recurses once per level, and that ends the
  // whole test program instead of failing one check.
  for (const auto& [name, kind] :
       {std::pair{"deep dotted keys", Hostile::DeepDottedKeys}, std::pair{"deep table headers", Hostile::DeepTableHeaders},
        std::pair{"deep keys in an inline table", Hostile::DeepKeysInAnInlineTable},
        std::pair{"folder", Hostile::Folder}, std::pair{"oversize", Hostile::Oversize}}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    make_hostile(kind, dir / "state.toml", "token-help-shown = true\n", core::kSettingsFileMaxBytes);
    EXPECT_EQ(load_state(dir / "config.toml"), State{});
  }
}

TEST(SaveState, KeyOrderAndReadBack) {
  TempFolder dir;
  const auto config_file = dir / "conf" / "new" / "config.toml";
  ASSERT_TRUE(save_state(installed(), config_file).has_value()) << "the folder is created first";
  // Compared byte for byte, so the key order, the quoting and the final line feed are all fixed.
  EXPECT_EQ(read_file(dir / "conf/new/state.toml"),
            "token-help-shown = true\n"
            "completion = \"on\"\n"
            "completion-version = \"0.4.0\"\n"
            "completion-shell = \"bash\"\n"
            "completion-script = \"/home/u/.config/varnalo/completions/varnalo.bash\"\n"
            "completion-rc = \"/home/u/.bashrc\"\n");
  EXPECT_EQ(load_state(config_file), installed());

  // A double quote and a backslash have a meaning of their own in a TOML basic string, so they
  // must survive the writing and the reading. The save also goes over the full record from above:
  // a key left from it would make the comparison fail.
  State quoted;
  quoted.completion_rc = "/home/u/my \"rc\"\\file";
  ASSERT_TRUE(save_state(quoted, config_file).has_value());
  EXPECT_EQ(load_state(config_file), quoted);
}

TEST(SaveState, WritesTheWholeRecordInPlace) {
  TempFolder dir;
  const auto config_file = dir / "config.toml";
  write_file(dir / "state.toml", "other = 1\ncompletion = \"on\"\ncompletion-shell = \"zsh\"\n");
  // A second name shows the same file only while the file itself is rewritten, not replaced.
  std::filesystem::create_hard_link(dir / "state.toml", dir / "second-name.toml");
  // Symbolic links can't be made everywhere, so the checks through this one run only if it was
  // made.
  const bool alias = test::made_symlink(dir / "state.toml", dir / "alias.toml");

  // Of the three old lines none remains: other = 1 is skipped on loading and so not written back,
  // and the two reset fields lose their keys.
  State state = load_state(config_file);
  state.token_help_shown = true;
  state.completion.reset();
  state.completion_shell.reset();
  ASSERT_TRUE(save_state(state, config_file).has_value());
  EXPECT_EQ(read_file(dir / "state.toml"), "token-help-shown = true\n");
  EXPECT_EQ(read_file(dir / "second-name.toml"), "token-help-shown = true\n") << "the file itself was rewritten";
  if (alias) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "alias.toml"));
    EXPECT_EQ(read_file(dir / "alias.toml"), "token-help-shown = true\n") << "the file itself was rewritten";
  }
}

TEST(SaveState, FailuresCarryTheCauseOnly) {
  TempFolder dir;
  write_file(dir / "plain", "x");
  // The parent of config.toml is a plain file here, so no folder can be made there and the save
  // has to fail.
  const auto blocked = save_state(State{}, dir / "plain" / "config.toml");
  ASSERT_FALSE(blocked.has_value());
  // The message leaves out the path, so a caller that wants it named must add it.
  EXPECT_EQ(blocked.error().message().find((dir / "plain").string()), std::string::npos) << blocked.error().message();
  EXPECT_FALSE(blocked.error().message().empty());

  std::filesystem::create_directory(dir / "state.toml");
  EXPECT_FALSE(save_state(State{}, dir / "config.toml").has_value());

  State bad;
  // A name that is no text: a byte that starts no UTF-8 sequence on POSIX; on Windows, whose
  // names are UTF-16, a lone surrogate.
  bad.completion_script = core::text_path("/tmp/caf\xED\xA0\x80");
  // A fresh folder, because the first one now holds a folder named state.toml, which would make
  // the save fail whatever the record holds.
  TempFolder other;
  EXPECT_FALSE(save_state(bad, other / "config.toml").has_value());
}

}  // namespace
}  // namespace varnalo::cli

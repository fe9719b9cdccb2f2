// The real terminal under tmux: drawing, key decoding and giving the terminal back.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::cli::review {
namespace {

using varnalo::testing::shell_quote;
using varnalo::testing::TmuxSession;


// Runs the probe program in tmux, sends it keys and a resize, and compares the log it writes with
// the exact list of decoded events. The screen is checked first for the drawn frame and at the end
// for its absence.
TEST(NcursesTerminal, DrawsDecodesKeysAndRestores) {
  if (!test::require_programs({"tmux"})) return;
  const test::TempFolder dir;
  const auto log = dir / "keys.log";
  TmuxSession tmux(shell_quote(VARNALO_TERMINAL_PROBE) + " " + shell_quote(log.string()), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("Side A · 1/2 · probe.wav │┃⣿ 日本")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("size 100x30")) << tmux.capture();

  tmux.send_keys({"Tab", "BTab", "S-Right", "C-Right", "C-S-Left", "Left", "Escape", "Enter", "Delete",
                  "q", "Q", "c"});
  tmux.send_keys({"+", "[", " "}, /*literal=*/true);
  tmux.resize(79, 24);
  // Waiting for the new size puts the resize ahead of Control+c in the log; the order of the lines
  // is part of what is compared.
  EXPECT_TRUE(tmux.wait_for("size 79x24")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for_exit()) << tmux.capture();
  // Back on the main screen: the frame is gone.
  EXPECT_EQ(tmux.capture().find("Side A"), std::string::npos) << tmux.capture();

  // A plain c is logged as char 99 and the probe runs on; only the one with control ends it.
  const std::string want =
      "tab\nbacktab shift\nright shift\nright control\nleft shift control\nleft\nesc\nenter\n"
      "delete\nchar 113\nchar 81\nchar 99\nchar 43\nchar 91\nchar 32\nresize\nchar 99 control\n";
  EXPECT_EQ(test::read_file(log), want);
}

}  // namespace
}  // namespace varnalo::cli::review

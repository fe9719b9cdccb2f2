// The console given back on every way a full-screen view leaves it, in one console that
// outlives each program as a user's window does: the terminal probe holds Wine's console
// (under tmux) through the program's own terminal layer and leaves by its restore, by an
// error return that never restores, and by a broken invariant; before and after each,
// the probe tells the console's modes, code pages and cursor.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/installed.h"
#include "tests/support/tmux.h"
#include "tests/support/unix_side_windows.h"
#include "tests/support/wine.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts cmd and then each program in turn; on a loaded two-core machine Wine's
// console also hands the first key on seconds late.
constexpr std::chrono::milliseconds kStart{60000};

// What the probe says of the console, each "console: ..." line of the screen.
std::vector<std::string> console_states(const std::string& screen) {
  static const std::regex line("(^|\n)console: ([^\n]*)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[2].str());
  }
  return out;
}

// The console as the probe's frame shows it while held, "" before the frame shows it.
std::string held_state(const std::string& screen) {
  static const std::regex line(" held: ([^\n]*[^ \n])");
  std::smatch m;
  return std::regex_search(screen, m, line) ? m[1].str() : "";
}

TEST(ConsoleGivenBack, EveryWayOutLeavesTheConsoleAsItWas) {
  if (!under_wine()) GTEST_SKIP() << "tmux drives Wine's console from the machine under Wine";
  if (!require_installed(testing::unix_programs_available({"tmux"}), "tmux on the machine under Wine")) return;
  std::string probe = VARNALO_TERMINAL_PROBE;
  for (char& c : probe) {
    if (c == '/') c = '\\';
  }
  ASSERT_EQ(probe.find_first_of(" \"%!^&|<>()"), std::string::npos) << "cmd would take the path apart: " << probe;

  struct Way {
    const char* name;
    const char* key;
    std::string told;  // what the program says after it gave the console back
    int exit_code;
  };
  const std::vector<Way> ways = {
      {"restore", "r", "", 0},
      {"error", "e", "error: left without restoring\n", 1},
      {"broken-invariant", "b", "varnalo: internal error: the probe broke an invariant\n", 101},
  };
  // cmd runs each program in turn in the one console, and echoes the exit code of each
  // that held it.
  const std::string state = probe + " --console-state";
  std::string line = state;
  for (const Way& w : ways) {
    line += " & " + probe + " --leave-at-a-key " + w.name + " & echo exit=!errorlevel! & " + state;
  }
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string run = testing::wine_command(fs::path(system) / L"cmd.exe", {"/v:on", "/c", line}, {});
  ASSERT_FALSE(run.empty());
  testing::TmuxSession tmux(run + "; echo EXIT=$?; sleep 60", 100, 30);
  ASSERT_TRUE(tmux.ok());

  std::vector<std::string> held;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const Way& w = ways[i];
    SCOPED_TRACE(w.name);
    const std::string frame = " probe " + std::string(w.name) + " · ";
    ASSERT_TRUE(tmux.wait_for(frame, kStart)) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for(" keys taken", kStart)) << tmux.capture();
    held.push_back(held_state(tmux.capture()));
    // The program leaves when the next one's frame or the shell's end shows. A key Wine
    // lost is sent again after a long wait; only this program leaves at it.
    const std::string next = i + 1 < ways.size() ? " probe " + std::string(ways[i + 1].name) + " · " : "EXIT=";
    bool left = false;
    for (int tries = 0; tries < 3 && !left; ++tries) {
      tmux.send_keys({w.key}, /*literal=*/true);
      left = tmux.wait_for(next, 20s);
    }
    ASSERT_TRUE(left) << tmux.capture();
  }
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();

  const std::string after = tmux.capture();
  const std::vector<std::string> states = console_states(after);
  ASSERT_EQ(states.size(), ways.size() + 1) << after;
  const std::string& before = states.front();
  // On the main screen only what the programs said, in order: the frames are gone, and
  // each line came after its console was given back.
  std::string want = "console: " + before + "\n";
  for (const Way& w : ways) want += w.told + "exit=" + std::to_string(w.exit_code) + "\nconsole: " + before + "\n";
  want += "EXIT=0\n";
  EXPECT_TRUE(after.starts_with(want)) << "want:\n" << want << "shown:\n" << after;
  // The hold did change what it gives back.
  for (std::size_t i = 0; i < ways.size(); ++i) {
    SCOPED_TRACE(ways[i].name);
    EXPECT_FALSE(held[i].empty());
    EXPECT_NE(held[i], before);
  }
}

}  // namespace
}  // namespace varnalo::test

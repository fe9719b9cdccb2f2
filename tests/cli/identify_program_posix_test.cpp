// `varnalo identify` at a real terminal (tmux): the waits before the tries of one request
// share one line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

// Runs the built program in a tmux session against a fake Discogs that answers 429 twice before it
// gives the release, then checks the captured screen. Try 1 and try 2 fail, so waits are announced
// for try 2 and try 3; the second notice must have replaced the first, with the release heading
// right below it.
const std::vector<DocTrack> kTracks = {{"A1", "Opening", "3:05"}, {"A2", "Second", "4:10"}, {"B1", "Last", ""}};

TEST(IdentifyProgram, AtATerminalTheWaitsOfOneRequestShareALine) {
  if (!require_programs({"tmux"})) return;
  Program p;
  const FakeAnswer slow_down = FakeAnswer::status_only(429).with_header("Retry-After", "1");
  const FakeAnswer release = FakeAnswer::json(release_document(101, "The Band", "First LP", kTracks));
  p.discogs.answer_sequence("/releases/101", {slow_down, slow_down, release});
  auto q = [](const std::string& s) { return testing::shell_quote(s); };
  // EXIT= marks the end of the run and carries its exit code. The sleep keeps the session open, so
  // the screen can still be captured after the program is done.
  const std::string command = "env VARNALO_CONFIG_DIR=" + q(p.path("config").string()) + " VARNALO_CACHE_DIR=" +
                              q(p.path("cache").string()) + " VARNALO_DISCOGS_URL=" + q(p.discogs.base_url()) +
                              " VARNALO_DISCOGS_TOKEN=test-token " + q(VARNALO_BINARY) +
                              " identify --release 101 --no-cache; echo EXIT=$?; sleep 30";
  testing::TmuxSession tmux(command, 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("EXIT=", std::chrono::milliseconds(20000))) << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_TRUE(screen.starts_with("Discogs asks to slow down (HTTP 429); trying again in 1 s (try 3 of 4)\u2026\n"
                                 "The Band \u2013 First LP\n"))
      << screen;
  EXPECT_EQ(screen.find("try 2 of 4"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
}

}  // namespace
}  // namespace varnalo::test

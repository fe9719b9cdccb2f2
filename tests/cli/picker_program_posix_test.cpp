// The release picker at a real terminal (tmux): moving, picking and cancelling, with the
// terminal given back before anything is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

// Runs the analyze command inside a tmux session and drives its release picker with real key
// presses. SetUp writes two recordings and loads the fake Discogs with two matching releases,
// command() builds the shell line, and each test waits for text on the screen before it sends
// keys. The outcome is read from the captured screen: the printed credit or cancel message, and
// the exit code the shell echoes.
const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

class PickerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without tmux, setup stops here, before any recording is written or answer registered.
    if (!require_programs({"tmux"})) return;
    write_side(p_.path("side-a.wav"), {20.0, 24.0}, 31);
    write_side(p_.path("side-b.wav"), {22.0, 18.0}, 32);
    p_.discogs.answer("/database/search", FakeAnswer::json(search_document({{401, "The Band - Two Sides"},
                                                                            {402, "The Band - Two Sides (Remaster)"}})));
    // Both releases share one track list, so the id in the link is what tells them apart.
    p_.serve_release(401, release_document(401, "The Band", "Two Sides", kTracks));
    p_.serve_release(402, release_document(402, "The Band", "Two Sides", kTracks));
  }

  // analyze with a search that matches both releases, then the exit code on the screen.
  std::string command() const {
    auto q = [](const std::string& s) { return testing::shell_quote(s); };
    // The variables go on the command line because tmux starts the program, not Program::run with
    // its options. The sleep keeps the session open so that the EXIT line can still be captured.
    return "env VARNALO_CONFIG_DIR=" + q(p_.path("config").string()) + " VARNALO_CACHE_DIR=" +
           q(p_.path("cache").string()) + " VARNALO_DISCOGS_URL=" + q(p_.discogs.base_url()) +
           " VARNALO_DISCOGS_TOKEN=test-token " + q(VARNALO_BINARY) + " analyze --search 'The Band' " +
           q(p_.path("side-a.wav").string()) + " " + q(p_.path("side-b.wav").string()) + "; echo EXIT=$?; sleep 30";
  }

  Program p_;
};

TEST_F(PickerProgram, DownAndEnterPickTheSecondCandidate) {
  testing::TmuxSession tmux(command(), 120, 12);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("Pick the pressing you recorded:", std::chrono::milliseconds(20000))) << tmux.capture();
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("\u203a \u00b1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Data provided by Discogs. https://www.discogs.com/release/401"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u2191\u2193 move  \u23ce pick  q cancel"), std::string::npos) << screen;

  tmux.send_keys({"Down"});
  // Seeing 402 here shows that the credit line follows the cursor before anything is picked.
  ASSERT_TRUE(tmux.wait_for("discogs.com/release/402")) << tmux.capture();
  tmux.send_keys({"Q", "c"}, /*literal=*/true);  // neither cancels
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", std::chrono::milliseconds(20000))) << tmux.capture();
  screen = tmux.capture();
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  // The picker showed the 402 link too; with its prompt gone, the next check reads what was
  // printed afterwards.
  EXPECT_EQ(screen.find("Pick the pressing"), std::string::npos) << "the picker's screen is gone: " << screen;
  EXPECT_NE(screen.find("Data provided by Discogs. https://www.discogs.com/release/402"), std::string::npos) << screen;
}

TEST_F(PickerProgram, QCancelsWithNothingWritten) {
  testing::TmuxSession tmux(command(), 120, 12);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("Pick the pressing you recorded:", std::chrono::milliseconds(20000))) << tmux.capture();
  tmux.send_keys({"q"}, /*literal=*/true);
  ASSERT_TRUE(tmux.wait_for("EXIT=")) << tmux.capture();
  const std::string screen = tmux.capture();
  // The two lines must be adjacent, so output between the message and the exit code fails the
  // test.
  EXPECT_NE(screen.find("Cancelled; nothing written.\nEXIT=1"), std::string::npos) << screen;
}

}  // namespace
}  // namespace varnalo::test

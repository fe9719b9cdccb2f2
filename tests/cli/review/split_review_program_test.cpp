// `varnalo split` with its review screen at a real terminal (tmux) against a fake Discogs:
// Enter writes the reviewed tracks, q and Control+c leave with nothing written and the
// edits kept beside the recordings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program with its review screen in a tmux session and judges it by the captured
// screen, the exit code and the files left on disk. SetUp writes one recording whose stretches of
// 20, 24 and 16 s match the lengths of these listed tracks, and has the fake server offer the
// release. Both tests start command() in tmux, wait for the review header before they send keys,
// and wait for EXIT= before they look at the result.
const std::vector<DocTrack> kTracks = {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"A3", "Gamma", "0:16"}};

class SplitReview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), {20.0, 24.0, 16.0}, 41);
    p_.serve_release(501, release_document(501, "The Band", "One Side", kTracks));
  }

  // split with review, then the exit code on the screen.
  std::string command(const std::string& extra = "") const {
    auto q = [](const std::string& s) { return testing::shell_quote(s); };
    return "env VARNALO_CONFIG_DIR=" + q(p_.path("config").string()) + " VARNALO_CACHE_DIR=" +
           q(p_.path("cache").string()) + " VARNALO_DISCOGS_URL=" + q(p_.discogs.base_url()) +
           " VARNALO_DISCOGS_TOKEN=test-token " + q(VARNALO_BINARY) + " split --release 501 " + extra + "--out " +
           q(p_.path("out").string()) + " " + q(p_.path("rec/side-a.wav").string()) + "; echo EXIT=$?; sleep 30";
  }

  std::vector<fs::path> written() const {
    std::vector<fs::path> out;
    // The recursive iterator throws on a folder that doesn't exist, so a run that never made the
    // output folder is answered with an empty list first.
    if (!fs::exists(p_.path("out"))) return out;
    for (const auto& e : fs::recursive_directory_iterator(p_.path("out"))) {
      if (e.path().extension() == ".flac") out.push_back(e.path());
    }
    return out;
  }

  fs::path sidecar() const { return p_.path("rec/side-a.wav.varnalo.json"); }

  Program p_;
};

TEST_F(SplitReview, EnterWritesTheReviewedTracks) {
  testing::TmuxSession tmux(command(), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for(" Side A · 1/1 · side-a.wav · 3 tracks", std::chrono::milliseconds(30000)))
      << tmux.capture();
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("A2    Beta"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Data provided by Discogs. https://www.discogs.com/release/501"), std::string::npos) << screen;
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", std::chrono::milliseconds(30000))) << tmux.capture();
  const std::string after = tmux.capture();
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_EQ(after.find(" Side A · 1/1"), std::string::npos) << "the review screen is gone: " << after;
  EXPECT_EQ(written().size(), 3U) << after;
  EXPECT_TRUE(fs::exists(sidecar()));
}

TEST_F(SplitReview, LeavingWritesNothingAndKeepsTheEdits) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool fresh;  // an old sidecar is there and --fresh sets it aside
    bool kept;   // the edits are in the sidecar, and the message says so
  };
  const Case cases[] = {
      {"q without a change", {"q"}, false, false},
      {"q without a change after --fresh", {"q"}, true, false},
      {"Control+c after an edit", {"Down", "Right", "C-c"}, false, true},
      {"q and y after an edit", {"Down", "Right", "q", "y"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so a sidecar kept by an earlier case has to go before the next
    // run. Removing a file that isn't there is no error.
    fs::remove(sidecar());
    if (c.fresh) write_file(sidecar(), "{}");
    testing::TmuxSession tmux(command(c.fresh ? "--fresh " : ""), 100, 30);
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.wait_for(" Side A · 1/1 · side-a.wav · 3 tracks", std::chrono::milliseconds(30000)))
        << tmux.capture();
    for (const std::string& k : c.keys) tmux.send_keys({k});
    ASSERT_TRUE(tmux.wait_for("EXIT=", std::chrono::milliseconds(30000))) << tmux.capture();
    const std::string after = tmux.capture();
    EXPECT_NE(after.find("Nothing written."), std::string::npos) << after;
    // Comparing two booleans checks both directions: the message must be there when edits are kept
    // and must be missing when they are not.
    EXPECT_EQ(after.find("Edited cuts are kept in") != std::string::npos, c.kept) << after;
    EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fs::exists(sidecar()), c.kept) << "an edit is saved, no change writes nothing";
  }
}

}  // namespace
}  // namespace varnalo::test

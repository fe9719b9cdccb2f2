// `varnalo split` with its review screen at a real terminal (tmux) against a fake Discogs:
// Enter writes the reviewed tracks, q and Control+c leave with nothing written and the
// edits kept beside the recordings, a key typed before the screen opened is dropped. On a
// real sound server Space is heard, and a lost or hung server is told on the screen.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/review/ui.h"
#include "player/player.h"
#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/sound_server.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<DocTrack> kTracks = {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"A3", "Gamma", "0:16"}};

class SplitReview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!require_programs({"tmux"})) return;
    fs::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), {20.0, 24.0, 16.0}, 41);
    p_.serve_release(501, release_document(501, "The Band", "One Side", kTracks));
  }

  // split with review, then the exit code on the screen. `env` is more of the
  // environment, as NAME=value words.
  std::string command(const std::string& extra = "", const std::string& env = "") const {
    auto q = [](const std::string& s) { return testing::shell_quote(s); };
    return "env " + env + "VARNALO_CONFIG_DIR=" + q(p_.path("config").string()) + " VARNALO_CACHE_DIR=" +
           q(p_.path("cache").string()) + " VARNALO_DISCOGS_URL=" + q(p_.discogs.base_url()) +
           " VARNALO_DISCOGS_TOKEN=test-token " + q(VARNALO_BINARY) + " split --release 501 " + extra + "--out " +
           q(p_.path("out").string()) + " " + q(p_.path("rec/side-a.wav").string()) + "; echo EXIT=$?; sleep 30";
  }

  std::vector<fs::path> written() const {
    std::vector<fs::path> out;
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
    EXPECT_EQ(after.find("Edited cuts are kept in") != std::string::npos, c.kept) << after;
    EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fs::exists(sidecar()), c.kept) << "an edit is saved, no change writes nothing";
  }
}

TEST_F(SplitReview, KeysTypedBeforeTheScreenOpensAreDiscarded) {
  // Discogs answers late, so Enter is typed while the program waits, before the screen.
  p_.discogs.answer("/releases/501", FakeAnswer::json(release_document(501, "The Band", "One Side", kTracks))
                                         .after(1500ms));
  testing::TmuxSession tmux(command(), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(within(30000ms, [&] { return !p_.discogs.requests_to("/releases/501").empty(); }));
  tmux.send_keys({"Enter"});
  const std::string header = " Side A · 1/1 · side-a.wav · 3 tracks";
  ASSERT_TRUE(within(30000ms, [&] {
    const std::string screen = tmux.capture();
    return screen.find(header) != std::string::npos || screen.find("EXIT=") != std::string::npos;
  })) << tmux.capture();
  // The review stays open for a key the user can see it for.
  std::this_thread::sleep_for(500ms);
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find(header), std::string::npos) << screen;
  tmux.send_keys({"q"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", 30000ms)) << tmux.capture();
  const std::string after = tmux.capture();
  EXPECT_NE(after.find("Nothing written."), std::string::npos) << after;
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_TRUE(written().empty());
}

// The review playing into a private PulseAudio, whose null sink's monitor is recorded.
class SplitReviewOnASoundServer : public SplitReview {
 protected:
  void SetUp() override {
    if (!require_programs({"tmux", "pulseaudio", "pactl", "parec"})) return;
    SplitReview::SetUp();
    ASSERT_TRUE(server_.start()) << "the sound server did not come up";
  }

  // The review at the cut into Beta, where Space plays the music around it.
  void open_review(testing::TmuxSession& tmux) {
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.wait_for(" Side A · 1/1 · side-a.wav · 3 tracks", 30000ms)) << tmux.capture();
    tmux.send_keys({"Down"});
    ASSERT_TRUE(tmux.wait_for(">  A2    Beta")) << tmux.capture();
  }

  // Space, and `text` on the screen: the screen waits kAnswerBound at most for the play's
  // answer, then tells it.
  static SteadyClock::time_point space_tells(testing::TmuxSession& tmux, const std::string& text) {
    const auto key = SteadyClock::now();
    tmux.send_keys({"Space"});
    const auto limit = past(player::kAnswerBound);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - key);
    EXPECT_TRUE(tmux.wait_for(text, limit - spent)) << "not within " << limit.count() << " ms: " << tmux.capture();
    return key;
  }

  void space_is_heard(testing::TmuxSession& tmux, const char* when) {
    SCOPED_TRACE(when);
    Monitor monitor(server_, p_.path("monitor.raw"));
    const auto key = space_tells(tmux, "Playing · Esc stops");
    // The sound follows the play's answer; how soon is bench_sound's figure.
    const auto span = past(player::kAnswerBound);
    const auto heard = monitor.first_heard(key, span);
    ASSERT_TRUE(heard.has_value()) << "nothing heard within " << span.count() << " ms of Space";
    tmux.send_keys({"Escape"});
    // Esc takes the notice away, not the stretch's end: from its first sound, before the
    // cut, the stretch plays on past the cut for longer than this.
    const double past_the_cut = cli::review::screen_action_of_key({cli::review::KeyCode::Char, U' '}).to;
    const auto stretch_left = *heard + std::chrono::duration_cast<SteadyClock::duration>(
                                           std::chrono::duration<double>(past_the_cut)) - SteadyClock::now();
    EXPECT_TRUE(within(std::chrono::duration_cast<std::chrono::milliseconds>(stretch_left),
                       [&] { return tmux.capture().find("Playing") == std::string::npos; }))
        << tmux.capture();
  }

  static void quit(testing::TmuxSession& tmux) {
    tmux.send_keys({"q"});
    ASSERT_TRUE(tmux.wait_for("EXIT=", 10000ms)) << tmux.capture();
    EXPECT_NE(tmux.capture().find("EXIT=0"), std::string::npos) << tmux.capture();
  }

  SoundServer server_{p_.path("pulse")};
};

TEST_F(SplitReviewOnASoundServer, SpaceIsHeardAndALostOrHungServerIsTold) {
  testing::TmuxSession tmux(command("", "PULSE_SERVER=" + testing::shell_quote(server_.address()) + " "), 100, 30);
  open_review(tmux);
  if (HasFatalFailure()) return;
  space_is_heard(tmux, "at the start");

  server_.kill_now();
  space_tells(tmux, "no sound: no audio output device");

  ASSERT_TRUE(server_.start());
  space_is_heard(tmux, "after the server came back");

  server_.signal(SIGSTOP);
  space_tells(tmux, "no sound: the audio output does not answer");
  tmux.send_keys({"Down"});
  EXPECT_TRUE(tmux.wait_for(">  A3    Gamma")) << "keys go on while the server hangs: " << tmux.capture();
  server_.signal(SIGCONT);
  quit(tmux);
}

TEST_F(SplitReviewOnASoundServer, TheServerNamedByTheRuntimePathIsHeard) {
  testing::TmuxSession tmux(
      command("", "-u PULSE_SERVER PULSE_RUNTIME_PATH=" + testing::shell_quote(server_.dir().string()) + " "), 100,
      30);
  open_review(tmux);
  if (HasFatalFailure()) return;
  space_is_heard(tmux, "through the server's own library");
  EXPECT_EQ(server_.clients("varnalo"), 1) << "played through the sound server, not the sound card";
  quit(tmux);
}

}  // namespace
}  // namespace varnalo::test

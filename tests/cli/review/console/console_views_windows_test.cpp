// varnalo.exe's terminal views in Wine's console on a real terminal (tmux), against a fake
// Discogs, driven as a user would: the review screen opens on side A with its tracks (a
// key typed before it dropped), takes a nudge, an undo and a swap of sides, and writes
// with Enter; q and Control+c leave with nothing written; a console without VT sequences
// gets one line instead of the review; the first-run prompt reads the token without
// showing it, Control+c there ends the program, Control+z skips it as the end of input
// does on Linux, and the release picker picks with the arrows and Enter.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/tmux.h"
#include "tests/support/unix_side_windows.h"
#include "tests/support/wine.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts, the recordings are analysed, the screen is drawn: on a loaded two-core
// machine all of that together takes its time.
constexpr std::chrono::milliseconds kStart{60000};

// Whether the screen comes to match `pattern` within `limit`.
bool shows_within(const testing::TmuxSession& tmux, const std::regex& pattern, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit;;) {
    if (std::regex_search(tmux.capture(), pattern)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Waits until the review takes keys, the selection on A1 as before. Wine's console reads
// the terminal only once the program first waits for input, and the review drops what came
// before its first frame, so on a loaded machine a key sent as the screen shows may be
// dropped, or come seconds late: Down is sent again only after a long wait, and a late
// one is harmless, A2 being the side's last track; then Up puts the selection back.
bool review_takes_keys(testing::TmuxSession& tmux) {
  const std::regex on_a1("(^|\n)>. A1 "), on_a2("(^|\n)>. A2 ");
  for (int i = 0; i < 3; ++i) {
    tmux.send_keys({"Down"});
    if (!shows_within(tmux, on_a2, 15s)) continue;
    tmux.send_keys({"Up"});
    return shows_within(tmux, on_a1, 10s);
  }
  return false;
}

const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

// The time after the selected marker's "▲", as the screen shows it.
std::string marker_time(const std::string& screen) {
  static const std::regex re("▲ ([0-9]+:[0-9]{2}\\.[0-9]{3})");
  std::smatch m;
  return std::regex_search(screen, m, re) ? m[1].str() : "";
}

long long millis(const std::string& t) {
  const auto colon = t.find(':');
  return std::stoll(t.substr(0, colon)) * 60000 + std::stoll(t.substr(colon + 1, 2)) * 1000 +
         std::stoll(t.substr(colon + 4, 3));
}

template <typename Done>
bool soon(Done done, std::chrono::milliseconds limit = testing::kScreenWait) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The marker's new time once it moved from `before`, or "".
std::string next_marker_time(const testing::TmuxSession& tmux, const std::string& before) {
  std::string now;
  const bool moved = soon([&] {
    now = marker_time(tmux.capture());
    return !now.empty() && now != before;
  });
  return moved ? now : "";
}

class ConsoleViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_wine()) GTEST_SKIP() << "tmux drives Wine's console from the machine under Wine";
    if (!require_installed(testing::unix_programs_available({"tmux"}), "tmux on the machine under Wine")) return;
    fs::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), {20.0, 24.0}, 31);
    write_side(p_.path("rec/side-b.wav"), {22.0, 18.0}, 32);
    p_.serve_release(501, release_document(501, "The Band", "Two Sides", kTracks));
  }

  // varnalo.exe with `args` in Wine, then its exit code on the screen. These ask for no
  // sound: where Wine's PulseAudio driver can't start (a sound test's server going away,
  // say), Wine tries its ALSA driver, which writes its complaints straight to the
  // terminal, over the screen; so that one is left out.
  std::string command(const std::vector<std::string>& args) const {
    auto env = p_.options().env;
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winealsa.drv=d";
    const std::string run = testing::wine_command(VARNALO_BINARY, args, env);
    EXPECT_FALSE(run.empty());
    return run + "; echo EXIT=$?; sleep 60";
  }

  std::string split_command() const {
    return command({"split", "--release", "501", "--out", p_.path("out").string(), p_.path("rec/side-a.wav").string(),
                    p_.path("rec/side-b.wav").string()});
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

TEST_F(ConsoleViews, TheReviewTakesANudgeAnUndoAndASwapAndEnterWrites) {
  // The token is asked for first, then Discogs answers late, so a q is typed while the
  // program waits, before the screen: it is dropped, and the screen stays. Late enough that
  // the q is there before the screen also where a loaded Wine hands keys on seconds late. (Wine's console
  // takes keys from its terminal only once a program has waited for them, here at the
  // prompt: before that, a key reaches it whenever it starts to, which can be after a
  // screen opened.)
  p_.without_token();
  p_.discogs.answer("/releases/501", FakeAnswer::json(release_document(501, "The Band", "Two Sides", kTracks))
                                         .after(5000ms));
  testing::TmuxSession tmux(split_command(), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("press Enter to skip for now:", kStart)) << tmux.capture();
  tmux.send_keys({"token-7"}, /*literal=*/true);
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(soon([&] { return !p_.discogs.requests_to("/releases/501").empty(); }, kStart));
  tmux.send_keys({"q"});
  ASSERT_TRUE(tmux.wait_for(" Side A · 1/2 · side-a.wav · 2 tracks", kStart)) << tmux.capture();
  // The help line is the frame's last row: the whole first frame is there.
  ASSERT_TRUE(tmux.wait_for("↑↓ pick ←→ move")) << tmux.capture();
  const std::string first = tmux.capture();
  EXPECT_NE(first.find("A1    Alpha"), std::string::npos) << first;
  EXPECT_NE(first.find("A2    Beta"), std::string::npos) << first;
  EXPECT_NE(first.find("Data provided by Discogs. https://www.discogs.com/release/501"), std::string::npos) << first;

  // The cut into Beta, nudged by 100 ms, then the nudge undone.
  tmux.send_keys({"Down"});
  const std::string cut = next_marker_time(tmux, marker_time(first));
  ASSERT_FALSE(cut.empty()) << tmux.capture();
  tmux.send_keys({"Right"});
  const std::string nudged = next_marker_time(tmux, cut);
  ASSERT_FALSE(nudged.empty()) << tmux.capture();
  EXPECT_EQ(millis(nudged) - millis(cut), 100) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">* A2    Beta")) << tmux.capture();
  tmux.send_keys({"u"});
  EXPECT_EQ(next_marker_time(tmux, nudged), cut) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">  A2    Beta")) << tmux.capture();

  // The side map: side A's recording marked, swapped with side B's.
  tmux.send_keys({"m"});
  ASSERT_TRUE(tmux.wait_for(" Sides and recordings ")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">  Side A   side-a.wav")) << tmux.capture();
  tmux.send_keys({"Enter"});
  EXPECT_TRUE(tmux.wait_for(">* Side A   side-a.wav")) << tmux.capture();
  tmux.send_keys({"Down"});
  tmux.send_keys({"Enter"});
  EXPECT_TRUE(tmux.wait_for("Side A   side-b.wav")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("Side B   side-a.wav")) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for(" Side A · 1/2 · side-b.wav · 2 tracks")) << tmux.capture();

  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
  const std::string after = tmux.capture();
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_EQ(after.find(" Side A · 1/2"), std::string::npos) << "the review screen is gone: " << after;
  EXPECT_EQ(written().size(), 4U) << after;
  EXPECT_TRUE(fs::exists(sidecar()));
}

TEST_F(ConsoleViews, QAndControlCLeaveWithNothingWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool kept;  // the edits are in the sidecar, and the message says so
  };
  const Case cases[] = {
      {"q without a change", {"q"}, false},
      {"Control+c after an edit", {"Down", "Right", "C-c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sidecar());
    testing::TmuxSession tmux(split_command(), 100, 30);
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(tmux.wait_for(" Side A · 1/2 · side-a.wav · 2 tracks", kStart)) << tmux.capture();
    ASSERT_TRUE(tmux.wait_for("↑↓ pick ←→ move")) << tmux.capture();  // keys before it are dropped
    ASSERT_TRUE(review_takes_keys(tmux)) << tmux.capture();
    for (const std::string& k : c.keys) tmux.send_keys({k});
    ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
    const std::string after = tmux.capture();
    // Back on the main screen: the outcome on the line the screen left from, after the
    // lines before it, and the shell's next line below (a long line wraps).
    const std::regex ends("Analyzing 2 file\\(s\\)…\nNothing written\\.[\\s\\S]*\nEXIT=0\n");
    EXPECT_TRUE(std::regex_search(after, ends)) << after;
    EXPECT_EQ(after.find("Edited cuts are kept in") != std::string::npos, c.kept) << after;
    if (c.kept) {
      // Longer than the line: wrapped where the line ends, as the console knows where the
      // line it writes on began.
      const std::string told = "Nothing written. Edited cuts are kept in " + sidecar().string() + ".";
      ASSERT_GT(told.size(), 100U);
      EXPECT_NE(after.find("\n" + told.substr(0, 100) + "\n" + told.substr(100) + "\n"), std::string::npos) << after;
    }
    EXPECT_EQ(after.find(" Side A · 1/2"), std::string::npos) << after;
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(fs::exists(sidecar()), c.kept) << "an edit is saved, no change writes nothing";
  }
}

TEST_F(ConsoleViews, ThePromptHidesTheTokenAndThePickerPicks) {
  p_.without_token();
  p_.discogs.answer("/database/search", FakeAnswer::json(search_document({{501, "The Band - Two Sides"},
                                                                          {502, "The Band - Two Sides (Remaster)"}})));
  p_.serve_release(502, release_document(502, "The Band", "Two Sides", kTracks));
  testing::TmuxSession tmux(command({"analyze", "--search", "The Band", p_.path("rec/side-a.wav").string(),
                                     p_.path("rec/side-b.wav").string()}),
                            120, 60);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("press Enter to skip for now:", kStart)) << tmux.capture();
  tmux.send_keys({"  secret-token-51  "}, /*literal=*/true);
  // Nothing of it shows while it is typed.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(tmux.capture().find("secret-token"), std::string::npos) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Pick the pressing you recorded:", kStart)) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("q cancel")) << tmux.capture();  // the frame's last row
  tmux.send_keys({"Down"});
  ASSERT_TRUE(tmux.wait_for("discogs.com/release/502")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();

  const std::string after = tmux.capture();
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_EQ(after.find("secret-token"), std::string::npos) << after;
  EXPECT_NE(after.find("skip for now:\nSaved. You won't need to do this again.\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("Pick the pressing"), std::string::npos) << "the picker's screen is gone: " << after;
  EXPECT_NE(after.find("Data provided by Discogs. https://www.discogs.com/release/502"), std::string::npos) << after;
  EXPECT_NE(read_file(p_.path("config/config.toml")).find("\"secret-token-51\""), std::string::npos);
  const auto searches = p_.discogs.requests_to("/database/search");
  ASSERT_FALSE(searches.empty());
  EXPECT_EQ(searches.front().header("Authorization").value_or(""), "Discogs token=secret-token-51");
}

TEST_F(ConsoleViews, ControlCAtThePromptEndsTheProgram) {
  p_.without_token();
  testing::TmuxSession tmux(command({"identify", "--release", "501"}), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("press Enter to skip for now:", kStart)) << tmux.capture();
  tmux.send_keys({"secret"}, /*literal=*/true);
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
  // The exit code is the system's (Windows' says the program was interrupted, Wine's 0).
  const std::string after = tmux.capture();
  EXPECT_EQ(after.find("Skipped."), std::string::npos) << after;
  EXPECT_EQ(after.find("The Band"), std::string::npos) << "the command did not run: " << after;
  EXPECT_FALSE(fs::exists(p_.path("config/state.toml"))) << "the prompt is asked again next time";
  EXPECT_FALSE(fs::exists(p_.path("config/config.toml")));
}

TEST_F(ConsoleViews, AConsoleWithoutVtSequencesGetsOneLineForTheReview) {
  // The program itself, in Wine's console made one that refuses VT sequences, as those
  // before Windows 10 do.
  const std::string run = testing::wine_command(
      VARNALO_TERMINAL_PROBE,
      {"--without-vt", "split", "--release", "501", "--out", p_.path("out").string(),
       p_.path("rec/side-a.wav").string(), p_.path("rec/side-b.wav").string()},
      p_.options().env);
  ASSERT_FALSE(run.empty());
  testing::TmuxSession tmux(run + "; echo EXIT=$?; sleep 60", 220, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
  // One line and the exit code of the other refusals to show the review (without a
  // terminal, 1), before any work: nothing analysed, asked of Discogs or written.
  std::string after = tmux.capture();
  after.erase(after.find_last_not_of('\n') + 1);
  EXPECT_EQ(after,
            "error: the review screen is not available in this console, which does not take VT sequences (consoles "
            "of Windows 10 and later do); add --auto to use the automatic cuts without review\nEXIT=1");
  EXPECT_EQ(p_.discogs.request_count(), 0U);
  EXPECT_FALSE(fs::exists(p_.path("out")));
  EXPECT_FALSE(fs::exists(sidecar()));
}

TEST_F(ConsoleViews, ControlZAtThePromptSkipsAsTheEndOfInputDoes) {
  p_.without_token();
  // The terminal Wine's console reads would take Control+z for the suspend signal of Linux
  // programs, which a Windows console has not: it passes it on as a key.
  testing::TmuxSession tmux("stty susp undef; " + command({"identify", "--release", "501"}), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for("press Enter to skip for now:", kStart)) << tmux.capture();
  // The console's end of input: Control+z at the line's start, then Enter.
  tmux.send_keys({"C-z"});
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
  // As at the end of input on Linux (Control+d): skipped, on the line below the prompt,
  // then the command runs without a token.
  const std::string after = tmux.capture();
  EXPECT_NE(after.find("skip for now:\nSkipped. You can add it any time with:\n  varnalo config set discogs-token "
                       "<token>\n\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("The Band"), std::string::npos) << "the command ran: " << after;
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_EQ(read_file(p_.path("config/state.toml")), "token-help-shown = true\n") << "the prompt is not asked again";
  EXPECT_FALSE(fs::exists(p_.path("config/config.toml"))) << "no token saved";
}

}  // namespace
}  // namespace varnalo::test

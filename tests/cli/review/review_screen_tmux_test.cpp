// The real review screen under tmux, driven as a user would: keys in, screen text out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::cli::review {
namespace {

using std::chrono::milliseconds;
using varnalo::testing::shell_quote;
using varnalo::testing::TmuxSession;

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

// Polls until `done` holds; false after 20 s. A loaded machine may draw late: the bound
// is generous.
template <typename Done>
bool within_20s(Done done) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(20000);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// Polls until the marker's time differs from `before`; its new time, or "" after a while.
std::string next_marker_time(const TmuxSession& tmux, const std::string& before) {
  std::string now;
  const bool moved = within_20s([&] {
    now = marker_time(tmux.capture());
    return !now.empty() && now != before;
  });
  return moved ? now : "";
}

bool wait_until_gone(const TmuxSession& tmux, const std::string& text) {
  return within_20s([&] { return tmux.capture().find(text) == std::string::npos; });
}

// The times at both ends of the axis row, the line after the waveform.
std::pair<long long, long long> axis_ends(const std::string& screen) {
  static const std::regex re("\\n([0-9]+:[0-9]{2}\\.[0-9]{3})[^\\n]* ([0-9]+:[0-9]{2}\\.[0-9]{3})\\n");
  std::smatch m;
  if (!std::regex_search(screen, m, re)) return {0, 0};
  return {millis(m[1].str()), millis(m[2].str())};
}

TEST(ReviewScreenInTmux, AUserEditsZoomsMapsAsksAndLeaves) {
  if (!test::require_programs({"tmux"})) return;
  varnalo::test::TempFolder dir;
  // The shell stays a moment after the program, so its last output can be read.
  TmuxSession tmux(shell_quote(VARNALO_REVIEW_SCREEN_PROBE) + " " + shell_quote(dir.path().string()) +
                       "; echo \"exit status $?\"; sleep 30",
                   80, 24);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for(" Side A · 1/1 · side-a.wav · 3 tracks", milliseconds(20000))) << tmux.capture();
  const std::string first = tmux.capture();
  EXPECT_NE(first.find("A1    First Light"), std::string::npos) << first;
  EXPECT_NE(first.find("A3    Closing Time"), std::string::npos) << first;
  EXPECT_NE(first.find("Data provided by Discogs. "), std::string::npos) << first;
  EXPECT_NE(first.find("↑↓ pick ←→ move"), std::string::npos) << first;

  // Nudges of the first cut: 100 ms, Shift 10 ms, Control 1000 ms; then undo them all.
  tmux.send_keys({"Down"});
  const std::string cut = next_marker_time(tmux, marker_time(first));
  ASSERT_FALSE(cut.empty()) << tmux.capture();
  tmux.send_keys({"Right"});
  const std::string plus100 = next_marker_time(tmux, cut);
  EXPECT_EQ(millis(plus100) - millis(cut), 100) << tmux.capture();
  tmux.send_keys({"S-Right"});
  const std::string plus10 = next_marker_time(tmux, plus100);
  EXPECT_EQ(millis(plus10) - millis(plus100), 10) << tmux.capture();
  tmux.send_keys({"C-Left"});
  const std::string minus1000 = next_marker_time(tmux, plus10);
  EXPECT_EQ(millis(minus1000) - millis(plus10), -1000) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">* A2")) << tmux.capture();  // the edited cut's row
  tmux.send_keys({"u", "u", "u"});
  EXPECT_EQ(next_marker_time(tmux, minus1000), cut) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">  A2")) << tmux.capture();

  // Zoom in until the view is under ten seconds: the braille waveform from the peaks.
  const auto [a0, b0] = axis_ends(tmux.capture());
  ASSERT_GT(b0 - a0, 10000) << tmux.capture();
  tmux.send_keys({"+", "+", "+"}, /*literal=*/true);
  // A loaded machine may draw the three zooms late: wait for the last one, for a bound.
  std::string zoomed;
  within_20s([&] {
    zoomed = tmux.capture();
    return axis_ends(zoomed).second - axis_ends(zoomed).first <= (b0 - a0) / 8;
  });
  const auto [a3, b3] = axis_ends(zoomed);
  EXPECT_EQ((b0 - a0) / 8, (b3 - a3)) << zoomed;
  EXPECT_LT(b3 - a3, 10000) << zoomed;
  EXPECT_TRUE(std::regex_search(zoomed, std::regex("[⠁-⣾]"))) << zoomed;  // not only full cells

  // Play around the marker: the notice shows, and goes once the stretch has played.
  tmux.send_keys({"."}, /*literal=*/true);
  EXPECT_TRUE(tmux.wait_for("Playing · Esc stops")) << tmux.capture();
  EXPECT_TRUE(wait_until_gone(tmux, "Playing · Esc stops")) << tmux.capture();

  // The side map opens over the screen and Esc closes it.
  tmux.send_keys({"m"});
  EXPECT_TRUE(tmux.wait_for(" Sides and recordings ")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for(">  Side A   side-a.wav")) << tmux.capture();
  tmux.send_keys({"Escape"});
  EXPECT_TRUE(wait_until_gone(tmux, " Sides and recordings ")) << tmux.capture();

  // An edit, then q asks; n stays.
  tmux.send_keys({"Right"});
  tmux.send_keys({"q"});
  EXPECT_TRUE(tmux.wait_for("Quit without writing tracks? Your cuts are saved. (y/n)")) << tmux.capture();
  tmux.send_keys({"n"});
  EXPECT_TRUE(wait_until_gone(tmux, "Quit without writing tracks?")) << tmux.capture();

  // Below 80×24 only the size line, and keys do nothing: no move, no sound, no write.
  // Back again the screen returns as it was.
  const std::string before_small = tmux.capture();
  tmux.resize(79, 24);
  EXPECT_TRUE(tmux.wait_for("Terminal too small: Varnalo needs 80×24, this is 79×24")) << tmux.capture();
  tmux.send_keys({"Right", "Space", "Enter"});
  // Nothing shows whether the keys were read: give the screen time to read them first.
  std::this_thread::sleep_for(milliseconds(500));
  tmux.resize(80, 24);
  EXPECT_TRUE(within_20s([&] { return tmux.capture() == before_small; }))
      << tmux.capture() << "\nwas\n" << before_small;

  // Control+c leaves from the quit question too, gives the terminal back and saves.
  tmux.send_keys({"q"});
  EXPECT_TRUE(tmux.wait_for("(y/n)")) << tmux.capture();
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for("exit status 0")) << tmux.capture();
  // Back on the main screen, where the outcome was printed after the terminal came back.
  const std::string after = tmux.capture();
  EXPECT_EQ(after.rfind("outcome: quit\nexit status 0\n", 0), 0U) << after;
  EXPECT_EQ(after.find("Side A"), std::string::npos) << after;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "side-a.wav.varnalo.json"));
}

}  // namespace
}  // namespace varnalo::cli::review

// varnalo.exe's review screen in Wine's console under tmux, heard through Wine's own audio
// driver: Space plays the music around the selected cut into a PulseAudio null sink whose
// monitor is measured; with the server gone Space says there is no sound and the screen
// goes on; q leaves with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "player/audio_output.h"
#include "player/player.h"
#include "tests/cli/program.h"
#include "tests/support/installed.h"
#include "tests/support/tmux.h"
#include "tests/support/tone_measure.h"
#include "tests/support/unix_side_windows.h"
#include "tests/support/wine.h"
#include "tests/support/wine_sound.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts, the recording is analysed, the screen is drawn: on a loaded two-core
// machine all of that together takes its time.
constexpr std::chrono::milliseconds kStart{60000};
// Room on a loaded machine beyond what a step takes at the most.
constexpr auto kRoom = 5s;
// Beta is a pure tone at a quarter of full scale (-12.0 dBFS peak), so what arrives at the
// monitor has a pitch and a level to check; the pause before it is long enough that the
// six seconds Space plays around the cut never reach Alpha's music.
constexpr double kToneHz = 660.0;
constexpr double kToneAmplitude = 0.25;
constexpr double kPauseSecs = 4.0;

const std::vector<DocTrack> kTracks = {{"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}};

// A side of Alpha and Beta without clicks (one would be louder than the tone), Beta's
// music then replaced by the tone in both channels.
void write_tone_side(const fs::path& path) {
  RecordingSpec recipe;
  recipe.seed = 43;
  recipe.clicks_per_sec = 0.0;
  GenSide side = typical_side({20.0, 24.0});
  side.pauses = {GenPause{kPauseSecs}};
  recipe.sides = {side};
  const RecordingTruth truth = write_recording(recipe, path);
  ASSERT_EQ(truth.channels, 2);
  ASSERT_EQ(truth.bits, 16);
  std::string bytes = read_file(path);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::size_t first_byte = data + 8;
  const TimeSpan beta = truth.sides.at(0).tracks.at(1);
  const auto first = static_cast<std::size_t>(beta.start * truth.sample_rate);
  const auto end = static_cast<std::size_t>(beta.end * truth.sample_rate);
  for (std::size_t frame = first; frame < end; ++frame) {
    const double t = static_cast<double>(frame - first) / truth.sample_rate;
    const auto v = static_cast<std::int16_t>(
        std::lround(kToneAmplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * kToneHz * t)));
    const auto u = static_cast<std::uint16_t>(v);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const std::size_t at = first_byte + (frame * 2 + channel) * 2;
      ASSERT_LT(at + 1, bytes.size());
      bytes[at] = static_cast<char>(u & 0xff);
      bytes[at + 1] = static_cast<char>(u >> 8);
    }
  }
  write_file(path, bytes);
}

template <typename Done>
bool soon(Done done, std::chrono::milliseconds limit) {
  const auto end = WineClock::now() + limit;
  while (WineClock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class WineReviewSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_wine()) GTEST_SKIP() << "the sound server and tmux are the machine's under Wine";
    if (const auto why = server_.unusable()) GTEST_SKIP() << *why;
    if (!wine_has_pulse_driver()) GTEST_SKIP() << "this Wine has no PulseAudio driver (winepulse.drv)";
    const std::string missing =
        missing_linux_programs(server_.dir(), {"pulseaudio", "pactl", "parec", "timeout", "tmux"});
    if (!require_installed(missing.empty(), missing)) return;
    fs::create_directories(p_.path("rec"));
    write_tone_side(p_.path("rec/side-a.wav"));
    if (HasFatalFailure()) return;
    p_.serve_release(501, release_document(501, "The Band", "One Side", kTracks));
    ASSERT_TRUE(server_.start()) << "the sound server did not come up";
  }

  // varnalo.exe's split with review in Wine, on the test's sound server, then its exit code
  // on the screen. Wine's driver takes the server from the environment the program starts
  // with; the ctest entry gives the test the same.
  std::string split_command() const {
    auto env = p_.options().env;
    for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "ALSA_CONFIG_PATH"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    const std::vector<std::string> args = {"split", "--release", "501", "--out", p_.path("out").string(),
                                           p_.path("rec/side-a.wav").string()};
    const std::string run = testing::wine_command(VARNALO_BINARY, args, env);
    EXPECT_FALSE(run.empty());
    return run + "; echo EXIT=$?; sleep 60";
  }

  std::vector<fs::path> written() const {
    std::vector<fs::path> out;
    if (!fs::exists(p_.path("out"))) return out;
    for (const auto& e : fs::recursive_directory_iterator(p_.path("out"))) out.push_back(e.path());
    return out;
  }

  Program p_;
  WineSoundServer server_;
};

TEST_F(WineReviewSound, SpaceIsHeardAndALostServerIsSaid) {
  testing::TmuxSession tmux(split_command(), 100, 30);
  ASSERT_TRUE(tmux.ok());
  ASSERT_TRUE(tmux.wait_for(" Side A · 1/1 · side-a.wav · 2 tracks", kStart)) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for("↑↓ pick ←→ move")) << tmux.capture();  // keys before it are dropped
  tmux.send_keys({"Down"});
  ASSERT_TRUE(tmux.wait_for(">  A2    Beta")) << tmux.capture();

  {
    WineMonitor monitor(server_);
    ASSERT_TRUE(monitor.recording()) << "parec did not start";
    tmux.send_keys({"Space"});
    ASSERT_TRUE(tmux.wait_for("Playing · Esc stops", player::kAnswerBound + kRoom)) << tmux.capture();
    // The six seconds around the cut play to their end, and the notice goes.
    EXPECT_TRUE(soon([&] { return tmux.capture().find("Playing") == std::string::npos; }, 6s + kRoom))
        << tmux.capture();
    // What the driver and the server still hold.
    std::this_thread::sleep_for(500ms);
    const std::vector<std::int16_t> samples = monitor.finish();
    const Heard heard = measure(samples, kMonitorRate);
    const Level got = level(samples);
    std::printf("heard %.2f s at %.1f Hz, peak %.1f dBFS\n", heard.seconds, heard.hertz, got.peak_dbfs);
    // The tone begins where Beta does, up to three seconds after the cut in the pause before
    // it, and stops with the stretch: not Beta to its end. Gaps where a loaded machine
    // starved the driver shorten it, never its pitch; a starved driver also played it up to
    // 0.4 s late in part.
    EXPECT_GT(heard.seconds, 0.5);
    EXPECT_LT(heard.seconds, 4.0);
    EXPECT_NEAR(heard.hertz, kToneHz, 4.0);
    // The stretch cuts the tone off mid-wave, which rings in Wine's resampler: up to 1 dB
    // above the tone's peak.
    const double peak = 20 * std::log10(kToneAmplitude);
    EXPECT_GT(got.peak_dbfs, peak - 1.0);
    EXPECT_LT(got.peak_dbfs, peak + 1.5);
  }

  server_.kill_now();
  tmux.send_keys({"Space"});
  ASSERT_TRUE(tmux.wait_for("no sound: ", player::kAnswerBound + kRoom)) << tmux.capture();
  const std::string said = tmux.capture();
  const std::size_t at = said.find("no sound: ");
  std::printf("with the server gone: %s\n", said.substr(at, said.find('\n', at) - at).c_str());
  EXPECT_EQ(said.find(player::kNoAnswer), std::string::npos) << "told why, not that it gave up: " << said;
  // The screen goes on.
  tmux.send_keys({"Up"});
  static const std::regex alpha_picked("\n>. A1    Alpha");
  EXPECT_TRUE(soon([&] { return std::regex_search(tmux.capture(), alpha_picked); }, testing::kScreenWait))
      << tmux.capture();

  tmux.send_keys({"q"});
  ASSERT_TRUE(tmux.wait_for("EXIT=", kStart)) << tmux.capture();
  const std::string after = tmux.capture();
  EXPECT_NE(after.find("Nothing written."), std::string::npos) << after;
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_TRUE(written().empty());
  EXPECT_FALSE(fs::exists(p_.path("rec/side-a.wav.varnalo.json"))) << "no change writes nothing";
}

}  // namespace
}  // namespace varnalo::test

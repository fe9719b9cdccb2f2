// The player on the system's audio output, WASAPI, under Wine: Wine's audio driver plays
// into a PulseAudio null sink that the test starts, and the sink's monitor is measured.
// The server is killed under the player's feet and started again.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "player/player.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tone_measure.h"
#include "tests/support/wine.h"
#include "tests/support/wine_sound.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using test::WineClock;
using test::WineMonitor;
using test::WineSoundServer;

// A stereo 440 Hz tone at 44.1 kHz, a quarter of full scale (-12.3 dBFS), on a device
// whose mix format Wine gives as 48 kHz.
constexpr std::uint32_t kToneRate = 44100;
constexpr double kToneHz = 440.0;
// Room on a loaded machine beyond what a step takes at the most.
constexpr auto kRoom = 5s;

template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto until = WineClock::now() + limit;
  while (WineClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Plays the second of tone and checks what arrived at the monitor.
void expect_heard(Player& player, const WineSoundServer& server) {
  WineMonitor monitor(server);
  ASSERT_TRUE(monitor.recording()) << "parec did not start";
  ASSERT_EQ(player.play_range(0, 0, kToneRate), std::nullopt);
  EXPECT_TRUE(within(1s + kRoom, [&] { return !player.playback_position().has_value(); }));
  // What the driver and the server still hold.
  std::this_thread::sleep_for(500ms);
  const std::vector<std::int16_t> samples = monitor.finish();
  const test::Heard heard = test::measure(samples, test::kMonitorRate);
  const test::Level got = test::level(samples);
  std::printf("heard %.2f s at %.1f Hz, peak %.1f dBFS, RMS %.1f dBFS\n", heard.seconds, heard.hertz,
              got.peak_dbfs, got.rms_dbfs);
  // Gaps where a loaded machine starved the driver shorten the tone, never its pitch.
  EXPECT_GT(heard.seconds, 0.5);
  EXPECT_NEAR(heard.hertz, kToneHz, 4.0);
  EXPECT_NEAR(got.peak_dbfs, -12.3, 1.0);
}

class WineSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::under_wine()) GTEST_SKIP() << "the sound server is Wine's";
    if (const auto why = server.unusable()) GTEST_SKIP() << *why;
    const std::string missing = test::missing_linux_programs(server.dir(), {"pulseaudio", "pactl", "parec", "timeout"});
    if (!test::require_installed(missing.empty(), missing)) return;
    tone = dir / "tone.wav";
    test::write_file(tone, test::audio::tone_wav(kToneRate, kToneHz, 1.0));
  }

  test::TempFolder dir;
  WineSoundServer server;
  std::filesystem::path tone;
};

TEST_F(WineSound, ATonePlaysAtItsPitchAndALostServerIsSaid) {
  if (!test::wine_has_pulse_driver()) GTEST_SKIP() << "this Wine has no PulseAudio driver (winepulse.drv)";
  ASSERT_TRUE(server.start()) << "the sound server did not come up";
  auto player = start_player({tone});
  expect_heard(*player, server);

  ASSERT_EQ(player->play_range(0, 0, kToneRate), std::nullopt);
  ASSERT_TRUE(within(kRoom, [&] { return player->playback_position().has_value(); }));
  server.kill_now();
  // The driver reports its device invalidated: the position goes before the player would
  // take the stream's silence for its end.
  EXPECT_TRUE(within(900ms, [&] { return !player->playback_position().has_value(); }));
  const auto asked = WineClock::now();
  const std::optional<std::string> answer = player->play_range(0, 0, kToneRate);
  EXPECT_LT(WineClock::now() - asked, kAnswerBound) << "told at once, not once the caller gave up";
  ASSERT_TRUE(answer.has_value()) << "no sound, and nothing said";
  EXPECT_NE(*answer, kNoAnswer);
  std::printf("with the server gone: no sound: %s\n", answer->c_str());
  EXPECT_FALSE(player->playback_position().has_value());

  ASSERT_TRUE(server.start());
  expect_heard(*player, server);
}

TEST_F(WineSound, WithoutASoundServerThereIsNoAudioOutputDevice) {
  auto player = start_player({tone});
  EXPECT_EQ(player->play_range(0, 0, kToneRate), "no audio output device");
  EXPECT_FALSE(player->playback_position().has_value());
}

}  // namespace
}  // namespace varnalo::player

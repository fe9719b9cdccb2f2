// The player against a real sound server the test starts itself: a PulseAudio with a
// null sink, whose monitor `parec` records, so what the player plays can be measured.
// The server is killed, started again and stopped (SIGSTOP) under the player's feet.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "player/player.h"
#include "tests/player/fake_audio.h"
#include "tests/player/pulse_write_faults.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/env_guard.h"
#include "tests/support/installed.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_folder.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using test::Heard;
using test::Monitor;
using test::past;
using test::SoundServer;
using test::SteadyClock;
using test::within;

// A stereo 440 Hz tone at 44.1 kHz, a rate the server must convert for its monitor.
constexpr std::uint32_t kToneRate = 44100;
constexpr double kToneHz = 440.0;

std::filesystem::path write_tone(const test::TempFolder& dir, double seconds) {
  const auto path = dir / "tone.wav";
  test::write_file(path, test::audio::tone_wav(kToneRate, kToneHz, seconds));
  return path;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Plays the whole tone and checks that it arrives at the monitor and at its pitch; how
// whole it arrives is bench_sound's figure.
void expect_heard(Player& player, const SoundServer& server, const test::TempFolder& dir,
                  double tone_seconds) {
  Monitor monitor(server, dir / "monitor.raw");
  const auto tone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(tone_seconds));
  ASSERT_EQ(player.play_range(0, 0, static_cast<std::uint64_t>(kToneRate * tone_seconds)),
            std::nullopt);
  EXPECT_TRUE(within(past(tone), [&] { return !player.playback_position().has_value(); }));
  // The server's buffer and the recorder's drain: the monitor has recorded 300 ms past now.
  const double drained = std::chrono::duration<double>(SteadyClock::now() + 300ms - monitor.started()).count();
  EXPECT_TRUE(within(past(300ms), [&] { return monitor.samples().size() >= drained * test::kMonitorRate; }));
  const Heard heard = test::measure(monitor.finish());
  // The tone arrives, though with gaps where a slowed or starved callback fell behind.
  EXPECT_GT(heard.seconds, tone_seconds / 2);
  if (test::slow_build()) return;
  EXPECT_NEAR(heard.hertz, kToneHz, 4.0);
}

// The steady clock, which the test can move ahead to reach the idle pause at once.
struct LeapingClock {
  std::shared_ptr<std::atomic<long long>> ahead = std::make_shared<std::atomic<long long>>(0);
  Clock clock() const {
    return [a = ahead] { return SteadyClock::now() + std::chrono::nanoseconds(a->load()); };
  }
  void leap(std::chrono::seconds by) const {
    ahead->fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
  }
};

std::unique_ptr<Player> start_system_player(const std::filesystem::path& tone, const LeapingClock& clock) {
  return start_player({tone}, std::shared_ptr<AudioService>(make_system_audio_service()), clock.clock());
}

// alsa-lib's pulse plugin, which the sound-card test routes ALSA's default device through.
bool have_alsa_pulse_plugin() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(dir) / "alsa-lib" / "libasound_module_pcm_pulse.so", ec)) {
      return true;
    }
  }
  return false;
}

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::require_programs({"pulseaudio", "pactl", "parec"})) return;
    ASSERT_TRUE(server.start()) << "the sound server did not come up";
  }

  test::TempFolder dir;
  SoundServer server{dir.path()};
};

TEST_F(RealServer, AToneArrivesWholeAndAtItsPitch) {
  const auto tone = write_tone(dir, 1.0);
  auto player = start_player({tone});
  expect_heard(*player, server, dir, 1.0);
}

TEST_F(RealServer, ALostServerIsReportedAndARestartedOneIsHeard) {
  const auto tone = write_tone(dir, 1.0);
  auto player = start_player({tone});
  ASSERT_EQ(player->play_range(0, 0, kToneRate), std::nullopt);
  ASSERT_TRUE(within(past(0ms), [&] { return player->playback_position().has_value(); }));

  const int threads = test::thread_count();
  server.kill_now();
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds() - cpu_before, 0.3) << "a core spins after the server went";

  const auto asked = SteadyClock::now();
  const auto answer = player->play_range(0, 0, kToneRate);
  EXPECT_LT(SteadyClock::now() - asked, kAnswerBound) << "told at once, not once the caller gave up";
  EXPECT_EQ(answer, "no audio output device");
  EXPECT_FALSE(player->playback_position().has_value());
  EXPECT_LT(test::thread_count(), threads) << "the lost connection's thread is let go";

  ASSERT_TRUE(server.start());
  expect_heard(*player, server, dir, 1.0);
}

TEST_F(RealServer, AHungServerLeavesTheCallerAnswered) {
  const auto tone = write_tone(dir, 1.0);
  auto player = start_player({tone});
  ASSERT_EQ(player->play_range(0, 0, kToneRate), std::nullopt);

  server.signal(SIGSTOP);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto asked = SteadyClock::now();
    EXPECT_EQ(player->play_range(0, 0, kToneRate), "the audio output does not answer");
    EXPECT_LE(SteadyClock::now() - asked, past(kAnswerBound));
  }
  player->stop_playback();
  EXPECT_FALSE(player->playback_position().has_value());

  server.signal(SIGCONT);
  EXPECT_EQ(player->play_range(0, 0, kToneRate), std::nullopt);
  EXPECT_TRUE(within(past(0ms), [&] { return player->playback_position().has_value(); }));
  // The connection that did not answer went with the stream built on it.
  EXPECT_EQ(server.clients("varnalo"), 1);
}

TEST_F(RealServer, AStallDuringTheIdlePauseLeavesTheNextPlayHeard) {
  // Play, let the server stall as the idle stream is paused, so the pause request runs
  // out, and play again soon after the server has woken and carried the pause out.
  const auto tone = write_tone(dir, 0.5);
  LeapingClock clock;
  auto player = start_system_player(tone, clock);
  expect_heard(*player, server, dir, 0.5);
  const int threads = test::thread_count();

  server.signal(SIGSTOP);
  clock.leap(11s);
  player->stop_playback();  // wakes the player thread, which pauses the idle stream
  std::this_thread::sleep_for(3s);
  server.signal(SIGCONT);
  std::this_thread::sleep_for(200ms);
  expect_heard(*player, server, dir, 0.5);
  EXPECT_EQ(server.clients("varnalo"), 1);
  EXPECT_EQ(test::thread_count(), threads);
}

TEST_F(RealServer, AFailedWriteIsReportedAndTheNextPlayIsHeardOnANewStream) {
  struct Case {
    const char* name;
    test::PulseWriteFault fault;
  };
  const Case cases[] = {
      {"the server's buffer can't be had", test::PulseWriteFault::BeginWrite},
      {"the samples can't be handed over", test::PulseWriteFault::Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tone = write_tone(dir, 0.5);
    // The player's clock stands still, so a stream that stalls is never taken for dead by
    // its silence: only the reported failure can get the next play a new stream.
    const testing::FakeClock still;
    auto player = start_player({tone}, std::shared_ptr<AudioService>(make_system_audio_service()),
                               still.clock());
    {
      test::PulseWriteFaults faults(c.fault);
      ASSERT_TRUE(within(past(kAnswerBound), [&] { return faults.failed() > 0; }))
          << "the warm-up stream never wrote";
      const int failed_before = faults.failed();
      // The write fails later, on the server's thread: this play can only be taken back.
      EXPECT_EQ(player->play_range(0, 0, kToneRate / 2), std::nullopt);
      EXPECT_TRUE(within(past(kAnswerBound), [&] { return faults.failed() > failed_before; }))
          << "the play got no stream of its own";
      EXPECT_TRUE(within(past(0ms), [&] { return !player->playback_position().has_value(); }))
          << "a stream that takes no samples shows a position";
    }
    expect_heard(*player, server, dir, 0.5);
  }
}

TEST_F(RealServer, TheServerIsFoundWhereverTheLibraryLooks) {
  struct Case {
    const char* name;
    bool server_variable;
    bool runtime_path;
    bool client_conf;
  };
  const Case cases[] = {
      {"PULSE_SERVER", true, false, false},
      {"PULSE_RUNTIME_PATH", false, true, false},
      {"default-server in client.conf", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::NoSoundServer hidden(dir / "hidden");
    if (c.server_variable) hidden.env().set("PULSE_SERVER", server.address());
    if (c.runtime_path) hidden.env().set("PULSE_RUNTIME_PATH", server.dir().string());
    if (c.client_conf) {
      test::write_file(dir / "hidden" / "client.conf", "default-server = " + server.address() + "\n");
    }
    // Were the sound card chosen instead, ALSA would play nowhere.
    test::write_file(dir / "alsa.conf", "pcm.!default { type null }\nctl.!default { type hw card 99 }\n");
    hidden.env().set("ALSA_CONFIG_PATH", (dir / "alsa.conf").string());

    const auto tone = write_tone(dir, 0.5);
    auto player = start_player({tone});
    expect_heard(*player, server, dir, 0.5);
    EXPECT_EQ(server.clients("varnalo"), 1);
  }
}

TEST_F(RealServer, WhereNoServerIsSetUpTheSoundCardIsHeard) {
  if (!test::require_installed(have_alsa_pulse_plugin(), "libasound2-plugins")) return;
  // The player sees no sound server, so it plays to ALSA's default device; this test's
  // ALSA settings make that device the server, so the monitor hears the card's path.
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  test::write_file(home / ".asoundrc",
                   fmt::format("pcm.!default {{ type pulse server \"{0}\" }}\n"
                               "ctl.!default {{ type pulse server \"{0}\" }}\n",
                               server.address()));
  test::NoSoundServer hidden(dir / "no-server");
  hidden.env().set("HOME", home.string());

  const auto tone = write_tone(dir, 1.0);
  auto player = start_player({tone});
  expect_heard(*player, server, dir, 1.0);
}

TEST_F(RealServer, ASoundCardOnlyOneProgramMayOpenIsHeardAtEveryPlay) {
  if (!test::require_installed(have_alsa_pulse_plugin(), "libasound2-plugins")) return;
  // ALSA's default device refuses a second open while it is open, as a raw card does; it
  // plays into the test's server. The player sees no sound server, so it plays there.
  test::NoSoundServer hidden(dir / "no-server");
  test::write_file(dir / "alsa.conf", fmt::format("pcm_type.busy {{ lib \"{0}\" }}\n"
                                                  "pcm.!default {{ type busy server \"{1}\" }}\n"
                                                  "ctl.!default {{ type pulse server \"{1}\" }}\n",
                                                  VARNALO_BUSY_PCM_PLUGIN, server.address()));
  hidden.env().set("ALSA_CONFIG_PATH", (dir / "alsa.conf").string());

  const auto tone = write_tone(dir, 0.5);
  LeapingClock clock;
  auto player = start_system_player(tone, clock);
  for (int play = 1; play <= 3; ++play) {
    SCOPED_TRACE(play);
    if (play == 3) {
      // The idle pause stops the stream, which stays open and holds the device.
      clock.leap(11s);
      player->stop_playback();
      std::this_thread::sleep_for(300ms);
    }
    expect_heard(*player, server, dir, 0.5);
  }
}

}  // namespace
}  // namespace varnalo::player

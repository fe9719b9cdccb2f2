// A tone through the real audio library into a sound server's null sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "player/player.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;

// A private PulseAudio with only a null sink, ended with the test.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& dir) : socket_(dir / "native") {
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", dir.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      const std::string native = "module-native-protocol-unix socket=" + socket_.string();
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", "--load=module-null-sink sink_name=null",
             ("--load=" + native).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once the server answers and names its null sink as the default.
    const std::string ask = "pactl --server=" + address() + " info 2>/dev/null | grep -q 'Default Sink: null'";
    for (int i = 0; i < 100 && !ready_; ++i) {
      std::this_thread::sleep_for(50ms);
      ready_ = std::system(ask.c_str()) == 0;
    }
  }
  ~SoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + socket_.string(); }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(SoundServer, AToneAdvancesThePositionToTheEnd) {
  test::TempFolder dir;
  SoundServer server(dir.path());
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio here to play into (install pulseaudio)";
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  // Four seconds of 440 Hz at 44.1 kHz stereo: longer than the server takes in at once.
  const std::uint32_t rate = 44100;
  const std::uint32_t frames = rate * 4;
  std::vector<std::int32_t> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate));
    samples.push_back(v);
    samples.push_back(v);
  }
  const auto tone = dir / "tone.wav";
  test::write_file(tone, test::audio::simple_wav(2, rate, 16, samples));

  // Some servers hold a new stream's first second of audio before playing it; the
  // player rightly takes such a stream for dead. Find out first.
  {
    auto audio = make_system_audio_service();
    auto device = audio->default_output_device();
    ASSERT_NE(device, nullptr);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto stream = device->build_output_stream(
        2, rate, [calls](float* block, std::size_t n) {
          std::fill(block, block + n, 0.0f);
          ++*calls;
        },
        [](StreamErrorKind) {});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    // About a second of audio at this buffer size is some 40 calls.
    std::this_thread::sleep_for(1200ms);
    if (*calls < 30) {
      unsetenv("PULSE_SERVER");
      GTEST_SKIP() << "the sound server here holds a new stream's audio for over a second before "
                      "playing it (" << *calls << " callbacks in 1.2 s), longer than the player's "
                      "one-second liveness limit; there is nothing to measure";
    }
  }

  auto player = start_player({tone});
  ASSERT_EQ(player->play_range(0, 0, frames), std::nullopt);
  std::vector<std::uint64_t> seen;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    auto pos = player->playback_position();
    if (!pos) break;
    if (seen.empty() || pos->frame != seen.back()) seen.push_back(pos->frame);
    std::this_thread::sleep_for(20ms);
  }
  unsetenv("PULSE_SERVER");
  EXPECT_FALSE(player->playback_position().has_value()) << "still playing after 10 s";
  ASSERT_GE(seen.size(), 3u) << "the position did not advance";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.back(), frames / 2);
  EXPECT_LE(seen.back(), frames);
}

}  // namespace
}  // namespace varnalo::player

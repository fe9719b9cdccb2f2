// The player against a real sound server the test starts itself: a PulseAudio with a
// null sink, whose monitor `parec` records, so what the player plays can be measured.
// The server is killed, started again and stopped (SIGSTOP) under the player's feet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/player.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::player {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program with extra environment entries and its standard output (and error)
// sent to a file. Everything is built before fork: the test process runs threads.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::filesystem::path& output) {
  std::vector<std::string> env = extra_env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null_fd = open("/dev/null", O_WRONLY);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    dup2(null_fd, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fd);
  close(null_fd);
  return pid;
}

void end(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A private PulseAudio with only a null sink, on a socket in the test's folder. The
// test process plays into it through PULSE_SERVER.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "native") {
    setenv("PULSE_SERVER", address().c_str(), 1);
  }
  ~SoundServer() {
    end(pid_, SIGKILL);
    unsetenv("PULSE_SERVER");
  }

  // Starts the server and waits until it names its null sink as the default.
  bool start() {
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disable-shm=yes", "--load=module-null-sink sink_name=null",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
                 {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string()}, dir_ / "server.log");
    const std::string ask =
        "pactl --server=" + address() + " info 2>/dev/null | grep -q 'Default Sink: null'";
    for (int i = 0; i < 100; ++i) {
      if (std::system(ask.c_str()) == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void kill_now() { end(pid_, SIGKILL); }
  void signal(int sig) const { kill(pid_, sig); }
  std::string address() const { return "unix:" + socket_.string(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

// Records the null sink's monitor as 16-bit mono at kMonitorRate while it lives.
constexpr int kMonitorRate = 48000;

class Monitor {
 public:
  Monitor(const SoundServer& server, std::filesystem::path file) : file_(std::move(file)) {
    pid_ = spawn({"parec", "--server=" + server.address(), "--device=null.monitor", "--raw",
                  "--format=s16le", "--rate=" + std::to_string(kMonitorRate), "--channels=1",
                  "--latency-msec=20"},
                 {}, file_);
    // Recording has begun once the silence of the idle sink arrives.
    for (int i = 0; i < 200 && std::filesystem::file_size(file_) == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Monitor() { end(pid_, SIGKILL); }

  std::vector<std::int16_t> finish() {
    end(pid_, SIGINT);
    std::ifstream in(file_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// What arrived: the span from the first to the last loud sample, and its frequency
// from the rising zero crossings within it.
struct Heard {
  double seconds = 0;
  double hertz = 0;
};

Heard measure(const std::vector<std::int16_t>& samples) {
  constexpr int kLoud = 2000;  // the tone peaks at 8000; silence is 0
  std::size_t first = samples.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kLoud) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= last) return {};
  int rising = 0;
  for (std::size_t i = first + 1; i <= last; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++rising;
  }
  const double seconds = static_cast<double>(last - first) / kMonitorRate;
  return {seconds, rising / seconds};
}

// A stereo 440 Hz tone at 44.1 kHz, a rate the server must convert for its monitor.
constexpr std::uint32_t kToneRate = 44100;
constexpr double kToneHz = 440.0;

std::filesystem::path write_tone(const test::TempFolder& dir, double seconds) {
  const auto frames = static_cast<std::uint32_t>(kToneRate * seconds);
  std::vector<std::int32_t> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(8000.0 * std::sin(2.0 * M_PI * kToneHz * i / kToneRate));
    samples.push_back(v);
    samples.push_back(v);
  }
  const auto path = dir / "tone.wav";
  test::write_file(path, test::audio::simple_wav(2, kToneRate, 16, samples));
  return path;
}

// Waits up to `limit` for `done`.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Plays the whole tone and checks that it arrives at the monitor whole and at its pitch.
void expect_heard(Player& player, const SoundServer& server, const test::TempFolder& dir,
                  double tone_seconds) {
  Monitor monitor(server, dir / "monitor.raw");
  ASSERT_EQ(player.play_range(0, 0, static_cast<std::uint64_t>(kToneRate * tone_seconds)),
            std::nullopt);
  EXPECT_TRUE(within(5000ms, [&] { return !player.playback_position().has_value(); }));
  std::this_thread::sleep_for(300ms);  // the server's buffer and the recorder's drain
  const Heard heard = measure(monitor.finish());
  EXPECT_NEAR(heard.seconds, tone_seconds, 0.05);
  EXPECT_NEAR(heard.hertz, kToneHz, 4.0);
}

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"pulseaudio", "pactl", "parec"}) {
      if (have(program)) continue;
      if (in_ci()) FAIL() << program << " is missing (scripts/install-deps --test installs it)";
      GTEST_SKIP() << program << " is missing (scripts/install-deps --test installs it)";
    }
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
  ASSERT_TRUE(within(1000ms, [&] { return player->playback_position().has_value(); }));

  server.kill_now();
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds() - cpu_before, 0.3) << "a core spins after the server went";

  const auto asked = SteadyClock::now();
  const auto answer = player->play_range(0, 0, kToneRate);
  EXPECT_LT(SteadyClock::now() - asked, 2s);
  EXPECT_EQ(answer, "no audio output device");
  EXPECT_FALSE(player->playback_position().has_value());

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
    EXPECT_LE(SteadyClock::now() - asked, 2100ms);
  }
  player->stop_playback();
  EXPECT_FALSE(player->playback_position().has_value());

  server.signal(SIGCONT);
  EXPECT_EQ(player->play_range(0, 0, kToneRate), std::nullopt);
  EXPECT_TRUE(within(1000ms, [&] { return player->playback_position().has_value(); }));
}

}  // namespace
}  // namespace varnalo::player

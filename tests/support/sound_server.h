// A real sound server for tests that listen to what is played: a private PulseAudio
// with only a null sink, on a socket in the test's folder, and `parec` recording the
// sink's monitor. Tests kill, stop and restart the server under the program's feet.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/tone_measure.h"

namespace varnalo::test {

using SteadyClock = std::chrono::steady_clock;

// A time limit of a sound test, stretched by VARNALO_TEST_TIME_SCALE (a factor, default 1)
// for builds that run slower, such as under ThreadSanitizer.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);
// Whether that factor is above 1: such builds can't keep a sound card fed without gaps.
bool slow_build();
// A limit for something that takes `most` at the most (the program's own time limit, a
// tone's length), with scaled(kRoom) on top: a loaded machine or a sanitized build runs
// the program, the sound server and tmux late, and only what never comes is a fault.
// How soon it comes is bench/sound.cpp's figure.
inline constexpr std::chrono::milliseconds kRoom{5000};
std::chrono::milliseconds past(std::chrono::milliseconds most);

// Polls `done` every 10 ms until it holds or `limit` passes.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Points PULSE_SERVER of this process at the server's socket while it lives, so the
// player and programs started from here play into it. The other places the sound
// server's library looks (PULSE_RUNTIME_PATH, the client.conf files) are pointed into
// `dir` too, so no server of the caller's is found instead.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& dir);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the server and waits until it names its null sink as the default.
  bool start();
  void kill_now();  // SIGKILL, and waits for it
  void signal(int sig) const;
  std::string address() const { return "unix:" + socket_.string(); }
  const std::filesystem::path& dir() const { return dir_; }  // the socket's folder
  // How many clients of that application name are connected (-1 when it can't be asked).
  int clients(std::string_view application) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  EnvGuard env_;
};

// Hides every sound server from this process while it lives: no PULSE_SERVER, and a
// runtime folder and client.conf of its own (in `dir`) that name none.
class NoSoundServer {
 public:
  explicit NoSoundServer(const std::filesystem::path& dir);
  EnvGuard& env() { return env_; }

 private:
  EnvGuard env_;
};

// The threads of this process.
int thread_count();

// Records the null sink's monitor as 16-bit mono at kMonitorRate while it lives. The
// idle sink gives exact zeros.
constexpr int kMonitorRate = 48000;

class Monitor {
 public:
  Monitor(const SoundServer& server, std::filesystem::path file);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The recording's first sample was taken no later than this.
  SteadyClock::time_point started() const { return started_; }
  std::vector<std::int16_t> samples() const;  // what has arrived so far
  // When sound (above about -50 dBFS) was first heard in the `span` after `from`, looked
  // for as the samples arrive; nullopt when it stayed silent that long. The time found is
  // never earlier than the true one.
  std::optional<SteadyClock::time_point> first_heard(SteadyClock::time_point from,
                                                     std::chrono::milliseconds span) const;
  std::vector<std::int16_t> finish();         // stops recording, then samples()

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
  SteadyClock::time_point started_;
};

// What arrived at the monitor of a tone (tests/support/tone_measure.h).
inline Heard measure(const std::vector<std::int16_t>& samples) { return measure(samples, kMonitorRate); }

}  // namespace varnalo::test

// A real sound server for the Windows tests under Wine that listen to what Wine's own audio
// driver plays: a private PulseAudio with only a null sink, and `parec` recording the
// sink's monitor. Wine's driver reads PULSE_SERVER once, as Wine starts the process, so
// the server runs on the socket that variable names (the test's ctest entry sets it);
// the test starts, kills and restarts the server there. Both are Linux programs, run
// through the Linux shell beneath Wine.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::test {

using WineClock = std::chrono::steady_clock;

// Runs `script` with the Linux shell beneath Wine, its output going nowhere, and waits
// for it at most `limit`: its exit status, or -1 when it did not end in time or could not
// be started. `dir` (a Linux path) holds the script and its status file.
int run_linux_shell(const std::string& dir, std::string_view script, std::chrono::milliseconds limit);

// A Linux path as the Windows program reaches it, through Wine's drive Z:.
std::filesystem::path wine_path(std::string_view linux_path);

// Those of the Linux programs that the Linux shell does not find, joined by ", ".
std::string missing_linux_programs(const std::string& dir, const std::vector<std::string>& programs);

// Wine reaches PulseAudio through a driver of its own, which a Wine may be built without.
bool wine_has_pulse_driver();

class WineSoundServer {
 public:
  // On the socket of PULSE_SERVER ("unix:" and a path); its folder is the server's.
  WineSoundServer();
  ~WineSoundServer();  // kills the server
  WineSoundServer(const WineSoundServer&) = delete;
  WineSoundServer& operator=(const WineSoundServer&) = delete;

  // PULSE_SERVER named a socket path; else why not.
  std::optional<std::string> unusable() const;
  // Starts the server and waits until it names its null sink as the default.
  bool start();
  void kill_now();  // SIGKILL, and waits until its socket is gone
  std::string address() const { return "unix:" + socket_; }
  const std::string& dir() const { return dir_; }  // a Linux path

 private:
  std::string dir_;
  std::string socket_;
  std::optional<long> pid_;
};

// Records the null sink's monitor as 16-bit mono at kMonitorRate while it lives. The idle
// sink gives exact zeros.
constexpr int kMonitorRate = 48000;

class WineMonitor {
 public:
  explicit WineMonitor(const WineSoundServer& server);
  ~WineMonitor();
  WineMonitor(const WineMonitor&) = delete;
  WineMonitor& operator=(const WineMonitor&) = delete;

  bool recording() const { return pid_.has_value(); }
  std::vector<std::int16_t> samples() const;  // what has arrived so far
  std::vector<std::int16_t> finish();         // stops recording, then samples()

 private:
  void stop();

  std::string dir_;
  std::string file_;  // a Linux path
  std::optional<long> pid_;
};

}  // namespace varnalo::test

// The sound server and monitor recorder of the tests under Wine, run as Linux programs.
#include "tests/support/wine_sound.h"

#include "tests/support/unix_side_windows.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test {

namespace {

using namespace std::chrono_literals;

// How long the server and the recorder may take to come up: a server that starts in a
// fifth of a second on a quiet machine took two beside 48 busy processes.
constexpr auto kStartWithin = 30s;
// A step that ends a program or asks the server a question.
constexpr auto kStepWithin = 10s;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number in a file a script wrote, if it holds one.
std::optional<long> read_number(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return n;
}


// The shell's own test of whether a process is gone: a zombie no parent reaps counts.
constexpr const char* kGone =
    "gone() { ! [ -e /proc/$1 ] || [ \"$(cut -d' ' -f3 /proc/$1/stat)\" = Z ]; }\n";

}  // namespace

bool wine_has_pulse_driver() {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::wstring(system, length)) / L"winepulse.drv", ec);
}

std::filesystem::path wine_path(std::string_view linux_path) {
  std::string windows = "Z:" + std::string(linux_path);
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return core::text_path(windows);
}

int run_linux_shell(const std::string& /*dir*/, std::string_view script, std::chrono::milliseconds limit) {
  // What the shell starts in the background gets its streams: none holds the test's output
  // open after the test has ended.
  return testing::run_unix_shell(std::string(kGone) + "(\n" + std::string(script) + "\n)", limit).status;
}

std::string missing_linux_programs(const std::string& dir, const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& program : programs) {
    if (run_linux_shell(dir, "command -v " + program, kStepWithin) == 0) continue;
    if (!missing.empty()) missing += ", ";
    missing += program;
  }
  return missing;
}

WineSoundServer::WineSoundServer() {
  const char* server = std::getenv("PULSE_SERVER");
  const std::string_view address = server != nullptr ? server : "";
  if (!address.starts_with("unix:/")) return;
  socket_ = std::string(address.substr(5));
  dir_ = socket_.substr(0, socket_.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(wine_path(dir_), ec);
}

WineSoundServer::~WineSoundServer() { kill_now(); }

std::optional<std::string> WineSoundServer::unusable() const {
  if (socket_.empty()) return "PULSE_SERVER names no socket of the test's (the ctest entry sets it)";
  return std::nullopt;
}

bool WineSoundServer::start() {
  if (socket_.empty()) return false;
  const std::string pid_file = dir_ + "/server.pid";
  // A server whose clients are all gone ends by itself: one left by a test that crashed.
  const std::string script =
      "rm -f '" + socket_ + "' '" + pid_file + "'\n" + "HOME='" + dir_ + "' XDG_RUNTIME_DIR='" + dir_ +
      "' pulseaudio -n --daemonize=no --exit-idle-time=20 --use-pid-file=no --disable-shm=yes"
      " --load='module-null-sink sink_name=null'"
      " --load='module-native-protocol-unix auth-anonymous=1 socket=" +
      socket_ + "' > '" + dir_ + "/server.log' 2>&1 &\necho $! > '" + pid_file + "'\n";
  if (run_linux_shell(dir_, script, kStepWithin) != 0) return false;
  pid_ = read_number(wine_path(pid_file));
  if (!pid_) return false;
  const auto until = WineClock::now() + kStartWithin;
  const std::string ask = "pactl --server=" + address() + " info | grep -q 'Default Sink: null'";
  while (WineClock::now() < until) {
    if (run_linux_shell(dir_, ask, kStepWithin) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void WineSoundServer::kill_now() {
  if (!pid_) return;
  const std::string pid = std::to_string(*pid_);
  pid_.reset();
  // A killed server may linger unreaped; its socket is closed all the same.
  run_linux_shell(dir_,
                  "kill -KILL " + pid + "\nwhile ! gone " + pid +
                      " && pactl --server=" + address() + " info >/dev/null 2>&1; do sleep 0.02; done",
                  kStepWithin);
}

WineMonitor::WineMonitor(const WineSoundServer& server) : dir_(server.dir()), file_(server.dir() + "/monitor.raw") {
  const std::string pid_file = dir_ + "/monitor.pid";
  std::error_code ec;
  std::filesystem::remove(wine_path(file_), ec);
  // Stopped by the test, or after a minute if the test never gets to it.
  const std::string script = "timeout 60 parec --server=" + server.address() +
                             " --device=null.monitor --raw --format=s16le --rate=" +
                             std::to_string(kMonitorRate) + " --channels=1 --latency-msec=20 > '" + file_ +
                             "' &\necho $! > '" + pid_file + "'\n";
  if (run_linux_shell(dir_, script, kStepWithin) != 0) return;
  pid_ = read_number(wine_path(pid_file));
  if (!pid_) return;
  // Recording has begun once the silence of the idle sink arrives.
  const auto until = WineClock::now() + kStartWithin;
  while (WineClock::now() < until) {
    if (std::filesystem::file_size(wine_path(file_), ec) > 0 && !ec) return;
    std::this_thread::sleep_for(10ms);
  }
  stop();
}

WineMonitor::~WineMonitor() { stop(); }

std::vector<std::int16_t> WineMonitor::samples() const {
  const std::string bytes = read_text(wine_path(file_));
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

void WineMonitor::stop() {
  if (!pid_) return;
  const std::string pid = std::to_string(*pid_);
  pid_.reset();
  // timeout hands the interrupt on to parec, which writes what it holds and ends.
  run_linux_shell(dir_, "kill -INT " + pid + "\nwhile ! gone " + pid + "; do sleep 0.02; done", kStepWithin);
}

std::vector<std::int16_t> WineMonitor::finish() {
  stop();
  return samples();
}

}  // namespace varnalo::test

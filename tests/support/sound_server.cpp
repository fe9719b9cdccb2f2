// The private sound server, its monitor recorder and the tone measure.
#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test {

namespace {

using namespace std::chrono_literals;

// How long the server and the recorder may take to come up: a server that starts in a
// fifth of a second on a quiet machine took two beside 48 busy processes.
constexpr auto kStartWithin = 30s;

// Starts a program with extra environment entries and its standard output sent to a
// file, its standard error to /dev/null. Everything is built before fork: the test
// process runs threads.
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

// A stopped process gets SIGCONT first, or it would not die of SIGINT.
void end(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, SIGCONT);
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// An empty client.conf of the test's own in `dir`: the library then reads no other.
void own_client_conf(EnvGuard& env, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  write_file(dir / "client.conf", "autospawn = no\n");
  env.set("PULSE_CLIENTCONFIG", (dir / "client.conf").string());
}

}  // namespace

namespace {

double time_scale() {
  const char* text = std::getenv("VARNALO_TEST_TIME_SCALE");
  const double factor = text != nullptr ? std::atof(text) : 1.0;
  return factor > 1.0 ? factor : 1.0;
}

}  // namespace

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * time_scale()));
}

bool slow_build() { return time_scale() > 1.0; }

std::chrono::milliseconds past(std::chrono::milliseconds most) { return most + scaled(kRoom); }

SoundServer::SoundServer(const std::filesystem::path& dir) : dir_(dir), socket_(dir / "native") {
  own_client_conf(env_, dir_);
  env_.set("PULSE_SERVER", address()).set("PULSE_RUNTIME_PATH", dir_.string());
}

SoundServer::~SoundServer() { end(pid_, SIGKILL); }

int SoundServer::clients(std::string_view application) const {
  const ShellRun listed = run_shell("pactl --server=" + address() + " list clients");
  if (listed.status != 0) return -1;
  const std::string wanted = "application.name = \"" + std::string(application) + "\"";
  int count = 0;
  for (std::size_t at = listed.out.find(wanted); at != std::string::npos; at = listed.out.find(wanted, at + 1)) ++count;
  return count;
}

NoSoundServer::NoSoundServer(const std::filesystem::path& dir) {
  own_client_conf(env_, dir);
  env_.unset("PULSE_SERVER").set("PULSE_RUNTIME_PATH", dir.string()).set("XDG_RUNTIME_DIR", dir.string());
}

int thread_count() {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

bool SoundServer::start() {
  std::filesystem::create_directories(dir_);
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--disable-shm=yes", "--load=module-null-sink sink_name=null",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
               {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string()}, dir_ / "server.log");
  const std::string ask = "pactl --server=" + address() + " info 2>/dev/null | grep -q 'Default Sink: null'";
  return within(kStartWithin, [&] { return std::system(ask.c_str()) == 0; });
}

void SoundServer::kill_now() { end(pid_, SIGKILL); }

void SoundServer::signal(int sig) const { kill(pid_, sig); }

Monitor::Monitor(const SoundServer& server, std::filesystem::path file) : file_(std::move(file)) {
  pid_ = spawn({"parec", "--server=" + server.address(), "--device=null.monitor", "--raw", "--format=s16le",
                "--rate=" + std::to_string(kMonitorRate), "--channels=1", "--latency-msec=20"},
               {}, file_);
  // Recording has begun once the silence of the idle sink arrives.
  within(kStartWithin, [&] { return std::filesystem::file_size(file_) > 0; });
  started_ = SteadyClock::now();
}

Monitor::~Monitor() { end(pid_, SIGKILL); }

std::vector<std::int16_t> Monitor::samples() const {
  const std::string bytes = read_file(file_);
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::optional<SteadyClock::time_point> Monitor::first_heard(SteadyClock::time_point from,
                                                           std::chrono::milliseconds span) const {
  constexpr int kAudible = 100;  // the idle sink gives exact zeros
  // Sample i was taken no later than started() + i / kMonitorRate.
  const auto index = [&](SteadyClock::time_point t) {
    const double at = std::chrono::duration<double>(t - started_).count();
    return static_cast<std::size_t>(std::max(at, 0.0) * kMonitorRate);
  };
  const std::size_t until = index(from + span);
  std::size_t looked = index(from);
  std::optional<std::size_t> first;
  within(past(span), [&] {
    const std::vector<std::int16_t> s = samples();
    for (; !first && looked < std::min(until, s.size()); ++looked) {
      if (std::abs(s[looked]) > kAudible) first = looked;
    }
    return first || looked >= until;
  });
  if (!first) return std::nullopt;
  return started_ + std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double>(static_cast<double>(*first) / kMonitorRate));
}

std::vector<std::int16_t> Monitor::finish() {
  end(pid_, SIGINT);
  return samples();
}

}  // namespace varnalo::test

// Runs a program by fork and exec, its output read through two pipes.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Prepares the environment and argument arrays in the parent, forks, and lets the child arrange
// its streams, descriptors, /proc, folder, limits and processors before it becomes the program.
// The parent meanwhile reads the pipes until each has ended, and only then collects the exit
// status. A set-up step that fails in the child is reported through its exit code alone, so the
// order of steps on both sides of the fork matters.
extern char** environ;

namespace varnalo::test {

namespace {

// In the child, before the program starts: an empty file system over /proc, in a mount
// namespace of its own. `maps` are the lines that map the test's user and group onto
// themselves in a new user namespace, written only where a mount namespace alone is refused.
bool hide_proc(const std::string (&maps)[2]) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // A new user namespace gives the child the capabilities a mount namespace needs, so this also
    // works where the test is not root.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return whole;
    };
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so that write comes
    // first.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", maps[0]) ||
        !put("/proc/self/gid_map", maps[1])) {
      return false;
    }
  }
  // Propagation is turned off first; otherwise the mount over /proc could spread back to the
  // namespace the test runs in.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // The pointers are taken only once env_text is complete, as a growing vector may move its
  // strings. Both must outlive the execve.
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  if (options.close_stdout_early || options.stdout_file) {
    ::close(out_pipe[0]);
    // With the read end gone, -1 tells the loop below that there is no output to collect.
    out_pipe[0] = -1;
  }
  // Made before the fork because a fresh user namespace reports an unmapped id until its map is
  // written. User 1000 gives "1000 1000 1": one id, mapped onto itself.
  const std::string maps[2] = {std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1",
                               std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (options.stdout_file) {
      const int out = ::open(options.stdout_file->c_str(), O_WRONLY);
      if (out < 0) ::_exit(126);
      ::dup2(out, STDOUT_FILENO);
      if (out > STDERR_FILENO) ::close(out);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    // The program starts with its three standard streams only, as from a shell: also
    // without what the test runner or the test itself left open without close-on-exec.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    // These are opened after close_range, which would have closed them. If open already returned
    // the wanted number, it is kept.
    for (const int fd : options.inherited) {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd < 0 || ::dup2(null_fd, fd) != fd) ::_exit(126);
      if (null_fd != fd) ::close(null_fd);
    }
    if (options.without_proc && !hide_proc(maps)) ::_exit(kNoNamespace);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    // Lowered only after the steps above that open descriptors, which a small limit could make
    // fail.
    if (options.open_files && ::setrlimit(RLIMIT_NOFILE, &*options.open_files) != 0) ::_exit(126);
    if (options.processors) {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      if (::sched_getaffinity(0, sizeof mask, &mask) != 0) ::_exit(126);
      // Keeps the lowest allowed processors: with 2, 3 and 5 allowed and two wanted, 5 is cleared.
      // Asking for zero leaves an empty mask, which the kernel rejects, giving 126.
      std::size_t kept = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mask)) continue;
        if (kept < *options.processors) {
          ++kept;
        } else {
          CPU_CLR(cpu, &mask);
        }
      }
      if (::sched_setaffinity(0, sizeof mask, &mask) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  if (out_pipe[0] < 0) fds[0].fd = -1;
  char buffer[4096];
  // Both pipes are served together, so a child that fills one is not stuck while the parent waits
  // on the other. A descendant still holding a write end keeps this going after the child has
  // gone.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up must reach read, whose 0 ends the stream.
      // poll skips negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A 126 or 127 here may equally be the program's own exit code.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace varnalo::test

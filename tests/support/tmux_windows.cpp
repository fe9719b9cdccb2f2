// The tmux test driver for Windows tests under Wine: tmux runs on the machine under Wine,
// each of its commands through the machine's shell; the command a session runs is for
// that shell too (wine_command starts a Windows program from there).
#include "tests/support/tmux.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "tests/support/unix_side_windows.h"

namespace varnalo::testing {
namespace {

// Turns each TmuxSession operation into a tmux command line for run_unix_shell, which waits for
// the shell and returns its status with the merged output. The constructor starts a detached
// server on a socket named from the process id and the counter, and ok_ records whether that
// worked. Later calls find the server and session again by those names. The two waits repeat a
// query until it matches or the limit has passed.
std::atomic<int> g_counter{0};

}  // namespace

TmuxSession::TmuxSession(const std::string& command, int width, int height) {
  name_ = "varnalo-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(g_counter++);
  socket_ = name_;
  const std::string tmux = "tmux -L " + shell_quote(socket_) + " -u -f /dev/null";
  // Joining the three commands with && needs just one start of the shell. remain-on-exit is what
  // lets wait_for_exit still ask about a pane whose command has ended.
  const std::string start = tmux + " new-session -d -s " + shell_quote(name_) + " -x " + std::to_string(width) +
                            " -y " + std::to_string(height) + " " +
                            shell_quote("env TERM=xterm-256color LANG=C.UTF-8 " + command) + " && " + tmux +
                            " set-option -g escape-time 0 && " + tmux + " set-option -g remain-on-exit on";
  // A shell that could not be started or ran out of time has status -1, so it counts as a failed
  // start too.
  ok_ = run_unix_shell(start).status == 0;
}

TmuxSession::~TmuxSession() {
  if (!ok_) return;
  (void)run_unix_shell("tmux -L " + shell_quote(socket_) + " kill-server");
}

void TmuxSession::send_keys(const std::vector<std::string>& keys, bool literal) {
  std::string cmd = "tmux -L " + shell_quote(socket_) + " send-keys -t " + shell_quote(name_);
  if (literal) cmd += " -l";
  for (const std::string& k : keys) cmd += " " + shell_quote(k);
  (void)run_unix_shell(cmd);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void TmuxSession::resize(int width, int height) {
  (void)run_unix_shell("tmux -L " + shell_quote(socket_) + " resize-window -t " + shell_quote(name_) + " -x " +
                       std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::capture() const {
  const UnixRun run = run_unix_shell("tmux -L " + shell_quote(socket_) + " capture-pane -p -t " + shell_quote(name_));
  // The output includes standard error, so after a failure it may hold tmux's message; returning
  // nothing keeps wait_for from matching that text.
  return run.status == 0 ? run.output : std::string();
}

bool TmuxSession::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxSession::wait_for_exit(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const UnixRun run =
        run_unix_shell("tmux -L " + shell_quote(socket_) + " display-message -p -t " + shell_quote(name_) +
                       " '#{pane_dead}'");
    if (run.output.rfind("1", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace varnalo::testing

// The tmux test driver.
#include "tests/support/tmux.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace varnalo::testing {

namespace {

// Drives one private tmux server per session object by shelling out. The constructor starts it
// detached, send_keys and resize act on it, capture reads the screen back and the two waits poll
// until a limit. Commands whose output matters go through run_capture, which reads a popen pipe to
// its end; the others use std::system and discard what tmux prints. Process id and counter
// together keep the session and socket names apart between test programs and within one.
std::string run_capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

std::atomic<int> g_counter{0};

}  // namespace

TmuxSession::TmuxSession(const std::string& command, int width, int height) {
  name_ = "varnalo-test-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
  socket_ = name_;
  // -f /dev/null keeps a user's own tmux configuration out of the test, and -u makes tmux assume
  // UTF-8.
  const std::string tmux = "tmux -L " + shell_quote(socket_) + " -u -f /dev/null";
  const std::string start = tmux + " new-session -d -s " + shell_quote(name_) + " -x " +
                            std::to_string(width) + " -y " + std::to_string(height) + " " +
                            shell_quote("env TERM=xterm-256color LANG=C.UTF-8 " + command) +
                            " >/dev/null 2>&1";
  if (std::system(start.c_str()) != 0) return;
  (void)std::system((tmux + " set-option -g escape-time 0 >/dev/null 2>&1").c_str());
  (void)std::system((tmux + " set-option -g remain-on-exit on >/dev/null 2>&1").c_str());
  // escape-time 0 passes a lone Escape on without delay, and remain-on-exit keeps the pane after
  // its command ends, so wait_for_exit can still query it.
  ok_ = true;
}

TmuxSession::~TmuxSession() {
  if (!ok_) return;
  (void)std::system(("tmux -L " + shell_quote(socket_) + " kill-server >/dev/null 2>&1").c_str());
}

void TmuxSession::send_keys(const std::vector<std::string>& keys, bool literal) {
  std::string cmd = "tmux -L " + shell_quote(socket_) + " send-keys -t " + shell_quote(name_);
  // With -l tmux types the strings as they are; without it, names such as Enter or C-c are looked
  // up as keys.
  if (literal) cmd += " -l";
  for (const std::string& k : keys) cmd += " " + shell_quote(k);
  (void)std::system((cmd + " >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void TmuxSession::resize(int width, int height) {
  (void)std::system(("tmux -L " + shell_quote(socket_) + " resize-window -t " + shell_quote(name_) +
                     " -x " + std::to_string(width) + " -y " + std::to_string(height) +
                     " >/dev/null 2>&1")
                        .c_str());
}

std::string TmuxSession::capture() const {
  // Errors are dropped, so a failed capture reads as an empty screen.
  return run_capture("tmux -L " + shell_quote(socket_) + " capture-pane -p -t " + shell_quote(name_) +
                     " 2>/dev/null");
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
    const std::string dead = run_capture("tmux -L " + shell_quote(socket_) + " display-message -p -t " +
                                         shell_quote(name_) + " '#{pane_dead}' 2>/dev/null");
    // A dead pane prints "1" and a newline, hence the comparison of the start alone.
    if (dead.rfind("1", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace varnalo::testing

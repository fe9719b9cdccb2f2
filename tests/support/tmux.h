// Runs a program in a detached tmux session, as a user at a terminal would: keys go in
// through send-keys, the screen comes back through capture-pane.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace varnalo::testing {

// How long a wait for the screen lasts unless a test says otherwise: far past the time a
// loaded machine takes to draw, and free when the screen comes at once (the wait polls).
inline constexpr std::chrono::milliseconds kScreenWait{20000};

class TmuxSession {
 public:
  // Starts `command` (run by sh) in a new session of the given size with a 256-colour
  // TERM, UTF-8 and escape-time 0. Check ok() before use; a test first calls
  // require_programs({"tmux"}) (tests/support/installed.h).
  TmuxSession(const std::string& command, int width, int height);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool ok() const { return ok_; }

  // tmux key names ("Tab", "C-c", "S-Right") or literal text with literal = true.
  void send_keys(const std::vector<std::string>& keys, bool literal = false);
  void resize(int width, int height);
  std::string capture() const;  // the visible screen, one line per row
  // Polls the screen until it contains `text`; false after `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = kScreenWait) const;
  bool wait_for_exit(std::chrono::milliseconds limit = kScreenWait) const;

 private:
  std::string name_;
  std::string socket_;
  bool ok_ = false;
};

// Quotes a word for sh.
std::string shell_quote(const std::string& word);

}  // namespace varnalo::testing

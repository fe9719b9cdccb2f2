// The terminal behind the full-screen views: its size, showing a frame, and input
// events with a time-out. The real one drives ncurses; tests script their own.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/review/frame.h"

namespace varnalo::cli::review {

enum class KeyCode {
  Char,  // `ch` holds the character
  Tab,
  BackTab,
  Enter,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Backspace,
  Delete,
  Insert,
  Function,
  Other,
};

enum class KeyKind { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Other;
  char32_t ch = 0;
  bool shift = false;
  bool control = false;
  KeyKind kind = KeyKind::Press;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct Event {
  enum class Type { Key, Resize, Other };
  Type type = Type::Other;
  KeyEvent key;
};

struct Size {
  int width = 0;
  int height = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;  // gives the terminal back if still held
  virtual Size size() = 0;
  virtual std::expected<void, std::string> draw(const Frame& frame) = 0;
  // Waits up to `timeout` for one input event; absent when none came.
  virtual std::expected<std::optional<Event>, std::string> poll_event(
      std::chrono::milliseconds timeout) = 0;
  // Gives the terminal back (normal mode, main screen). Safe to call twice.
  virtual std::expected<void, std::string> restore() = 0;
};

// Sets the process's character type to the user's, or to UTF-8 where that is not UTF-8,
// so wide characters draw. Process-wide state that other threads read: called once at
// the program's start, before any thread exists.
void set_terminal_locale();

// Where the full-screen views can't be shown on this platform: the words that say so, to
// end a sentence ("not available on Windows yet"); nothing where open_terminal can take
// the terminal over. Asked before any work that would end in a full-screen view.
std::optional<std::string_view> full_screen_unavailable();

// Takes over the controlling terminal: raw mode, no echo, the alternate screen. Input
// typed before its first frame is shown is dropped once that frame is on the screen.
std::expected<std::unique_ptr<Terminal>, std::string> open_terminal();

}  // namespace varnalo::cli::review

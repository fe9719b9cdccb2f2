// The terminal layer on Windows: the console, drawn with VT sequences on its alternate
// screen, read as input records (keys and resizes), with Control+c a key while a view runs.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "cli/review/console_frames_windows.h"
#include "cli/review/console_hold_windows.h"
#include "cli/review/console_keys_windows.h"
#include "cli/review/terminal.h"

namespace varnalo::cli::review {
namespace {

// How often a wait for input looks at the window's size: a console that doesn't report
// resizes (the classic host for the window's height, Wine's for any) is seen to change
// within this.
constexpr std::chrono::milliseconds kSizeLook{100};

// Keys, resizes and focus only: no line editing or echo, Control+c a key, no mouse (and
// no quick edit, whose selection would stop the screen's output while it lasts).
constexpr DWORD kInputMode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

bool operator==(Size a, Size b) { return a.width == b.width && a.height == b.height; }

class ConsoleTerminal final : public Terminal {
 public:
  explicit ConsoleTerminal(std::unique_ptr<ConsoleHold> hold) : hold_(std::move(hold)) { seen_ = size(); }
  ~ConsoleTerminal() override { (void)restore(); }

  Size size() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(hold_->screen(), &info) == 0) return seen_;
    return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
  }

  std::expected<void, std::string> draw(const Frame& frame) override {
    for (const std::wstring& piece : frame_pieces(shown_ ? &*shown_ : nullptr, frame)) {
      if (!hold_->write(piece)) {
        shown_.reset();  // what the screen shows is not known now
        return std::unexpected(std::string("could not draw on the console"));
      }
    }
    if (!first_shown_) {
      // Keys typed before the first frame was on the screen were typed without seeing it.
      (void)FlushConsoleInputBuffer(hold_->input());
      (void)hold_->interrupted();
      pending_.clear();
      first_shown_ = true;
    }
    shown_ = frame;
    seen_ = {frame.width(), frame.height()};
    return {};
  }

  std::expected<std::optional<Event>, std::string> poll_event(std::chrono::milliseconds wait) override {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Keys the console holds come before an interrupt, which Wine raises the moment it
      // is typed, ahead of the keys typed before it.
      if (pending_.empty()) {
        if (auto read = read_records(); !read) return std::unexpected(read.error());
      }
      if (!pending_.empty()) {
        Event ev = pending_.front();
        pending_.pop_front();
        if (ev.type == Event::Type::Resize) seen_ = size();
        return ev;
      }
      if (hold_->interrupted()) return key_event(interrupt_key());
      if (const Size now = size(); !(now == seen_)) {
        seen_ = now;
        return Event{Event::Type::Resize, {}};
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::optional<Event>{};
      const HANDLE waits[] = {hold_->input(), hold_->interrupt_event()};
      const DWORD slice = static_cast<DWORD>(std::min(left, kSizeLook).count());
      const DWORD got = WaitForMultipleObjects(2, waits, FALSE, slice);
      if (got == WAIT_FAILED) {
        return std::unexpected(std::string("could not read the console's input"));
      }
    }
  }

  std::expected<void, std::string> restore() override {
    if (restored_) return {};
    restored_ = true;
    return hold_->give_back();
  }

 private:
  static Event key_event(const KeyEvent& key) {
    Event ev;
    ev.type = Event::Type::Key;
    ev.key = key;
    return ev;
  }

  // What the console holds now, without waiting.
  std::expected<void, std::string> read_records() {
    DWORD count = 0;
    if (GetNumberOfConsoleInputEvents(hold_->input(), &count) == 0) {
      return std::unexpected(std::string("could not read the console's input"));
    }
    if (count == 0) return {};
    INPUT_RECORD records[64];
    DWORD read = 0;
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(std::size(records)));
    if (ReadConsoleInputW(hold_->input(), records, n, &read) == 0) {
      return std::unexpected(std::string("could not read the console's input"));
    }
    for (DWORD i = 0; i < read; ++i) {
      for (const Event& ev : decoder_.decode(records[i])) pending_.push_back(ev);
    }
    return {};
  }

  std::unique_ptr<ConsoleHold> hold_;
  ConsoleKeyDecoder decoder_;
  std::deque<Event> pending_;
  std::optional<Frame> shown_;  // what the screen shows, once known
  Size seen_;                   // the size last drawn or told as a resize
  bool first_shown_ = false;
  bool restored_ = false;
};

}  // namespace

// Nothing on Windows reads the C library's character type: the console is written as
// UTF-16, and the code page set_up_standard_streams gives it serves what else writes there.
void set_terminal_locale() {}

std::optional<std::string_view> full_screen_unavailable() {
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return "not available without a console";
  const bool vt = takes_vt_sequences(screen);
  CloseHandle(screen);
  if (!vt) return "not available in this console, which does not take VT sequences (consoles of Windows 10 and later do)";
  return std::nullopt;
}

std::expected<std::unique_ptr<Terminal>, std::string> open_terminal() {
  ConsoleHold::Wanted wanted;
  wanted.input_mode = kInputMode;
  wanted.full_screen = true;
  wanted.interrupt_is_key = true;
  auto hold = ConsoleHold::take(wanted);
  if (!hold) return std::unexpected(hold.error());
  return std::make_unique<ConsoleTerminal>(std::move(*hold));
}

}  // namespace varnalo::cli::review

// The console held by a view: its old state kept, changed, and given back by the view, its
// destructor, the handler of a broken invariant (through the view's restore) or the
// console's control handler, whichever comes first.
#include "cli/review/console_hold_windows.h"

#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace varnalo::cli::review {
namespace {

constexpr DWORD kFullScreenModes[] = {
    // Without a return after a line feed the cursor waits at the end of a line, as a VT
    // terminal's does, so the last cell of the screen is written without scrolling it.
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
        DISABLE_NEWLINE_AUTO_RETURN,
    ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING,
};

struct Holds {
  std::mutex mutex;
  ConsoleHold* current = nullptr;
  // Set once no hold is current: what a closing window waits for.
  HANDLE released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
};

Holds& holds() {
  // Never destroyed: the control handler may run while static objects go away.
  static Holds* h = new Holds;
  return *h;
}

HANDLE WINAPI open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// Whether the line holds only spaces.
bool line_is_blank(HANDLE screen, SHORT row, SHORT width) {
  std::vector<wchar_t> text(static_cast<std::size_t>(width));
  DWORD read = 0;
  if (ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(width), COORD{0, row}, &read) == 0) {
    return false;
  }
  for (DWORD i = 0; i < read; ++i) {
    if (text[i] != L' ' && text[i] != L'\0') return false;
  }
  return true;
}

}  // namespace

ConsoleCalls& console_calls() {
  static ConsoleCalls calls{&open_console, &GetConsoleMode, &SetConsoleMode, &GetConsoleScreenBufferInfo,
                            &GetConsoleCursorInfo};
  return calls;
}

bool takes_vt_sequences(HANDLE screen) {
  const ConsoleCalls& calls = console_calls();
  DWORD mode = 0;
  if (calls.get_mode(screen, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (calls.set_mode(screen, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
  (void)calls.set_mode(screen, mode);
  return true;
}

std::expected<std::unique_ptr<ConsoleHold>, std::string> ConsoleHold::take(const Wanted& wanted) {
  const ConsoleCalls& calls = console_calls();
  std::unique_ptr<ConsoleHold> hold(new ConsoleHold);
  hold->wanted_ = wanted;
  hold->input_ = calls.open(L"CONIN$");
  hold->screen_ = calls.open(L"CONOUT$");
  if (hold->input_ == INVALID_HANDLE_VALUE || hold->screen_ == INVALID_HANDLE_VALUE ||
      calls.get_mode(hold->input_, &hold->input_mode_before_) == 0 ||
      calls.get_mode(hold->screen_, &hold->screen_mode_before_) == 0) {
    return std::unexpected(std::string("there is no console to show it in"));
  }
  hold->interrupt_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (hold->interrupt_ == nullptr) throw std::bad_alloc();  // it fails only for want of memory
  if (wanted.full_screen) {
    if (calls.screen_info(hold->screen_, &hold->screen_before_) == 0 ||
        calls.cursor_info(hold->screen_, &hold->cursor_before_) == 0) {
      return std::unexpected(std::string("could not read the console's screen"));
    }
    hold->cursor_line_blank_ = line_is_blank(hold->screen_, hold->screen_before_.dwCursorPosition.Y,
                                             hold->screen_before_.dwSize.X);
  }

  // Known to the control handler before anything changes, so that whatever changed is
  // given back whenever the process ends from here on.
  {
    Holds& h = holds();
    const std::lock_guard lock(h.mutex);
    if (h.current != nullptr) throw std::logic_error("the console is held twice");
    h.current = hold.get();
    ResetEvent(h.released);
  }
  SetConsoleCtrlHandler(&ConsoleHold::on_control, TRUE);

  if (calls.set_mode(hold->input_, wanted.input_mode) == 0) {
    return std::unexpected(std::string("the console refused the keyboard's mode"));
  }
  if (wanted.full_screen) {
    bool set = false;
    for (const DWORD mode : kFullScreenModes) {
      if (calls.set_mode(hold->screen_, mode) != 0) {
        set = true;
        break;
      }
    }
    if (!set) {
      return std::unexpected(std::string("this console does not take VT sequences (consoles of Windows 10 and later do)"));
    }
    hold->screen_mode_changed_ = true;
    // Hidden through the console itself: a console that keeps the sequences as text (Wine's)
    // shows its cursor again after every write otherwise.
    CONSOLE_CURSOR_INFO hidden = hold->cursor_before_;
    hidden.bVisible = FALSE;
    (void)SetConsoleCursorInfo(hold->screen_, &hidden);
    if (!hold->write(L"\x1b[?1049h")) return std::unexpected(std::string("could not write to the console"));
  }
  return hold;
}

ConsoleHold::~ConsoleHold() {
  Holds& h = holds();
  {
    const std::lock_guard lock(h.mutex);
    if (h.current == this) {
      (void)give_back_locked();
      h.current = nullptr;
      SetEvent(h.released);
    }
  }
  SetConsoleCtrlHandler(&ConsoleHold::on_control, FALSE);
  if (interrupt_ != nullptr) CloseHandle(interrupt_);
  if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
  if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
}

bool ConsoleHold::interrupted() {
  ResetEvent(interrupt_);
  return interrupted_.exchange(false);
}

bool ConsoleHold::write(std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (WriteConsoleW(screen_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

std::expected<void, std::string> ConsoleHold::give_back() {
  Holds& h = holds();
  const std::lock_guard lock(h.mutex);
  if (h.current != this) return {};
  if (!give_back_locked()) return std::unexpected(std::string("the console refused its old modes"));
  return {};
}

bool ConsoleHold::give_back_locked() {
  if (given_back_) return true;
  given_back_ = true;
  const ConsoleCalls& calls = console_calls();
  bool ok = true;
  if (wanted_.full_screen && screen_mode_changed_) {
    (void)write(L"\r\x1b[0m\x1b[?1049l");
    (void)SetConsoleCursorInfo(screen_, &cursor_before_);
    // The cursor where it was, as the console knows it too: a console that kept the
    // sequences in its cells as text (Wine's) counts them as the line's characters and would
    // wrap the next long line early. The line, when it was blank, blank again, so nothing
    // of them is left there to show. Not after the width changed: the console may have
    // moved its lines.
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (calls.screen_info(screen_, &now) != 0 && now.dwSize.X == screen_before_.dwSize.X) {
      if (cursor_line_blank_) {
        DWORD filled = 0;
        (void)FillConsoleOutputCharacterW(screen_, L' ', static_cast<DWORD>(now.dwSize.X),
                                          COORD{0, screen_before_.dwCursorPosition.Y}, &filled);
      }
      (void)SetConsoleCursorPosition(screen_, screen_before_.dwCursorPosition);
    }
  }
  if (screen_mode_changed_ && calls.set_mode(screen_, screen_mode_before_) == 0) ok = false;
  // Quick edit comes back only with the flag that says the extended flags are given.
  DWORD input_mode = input_mode_before_;
  if ((input_mode & ENABLE_QUICK_EDIT_MODE) != 0) input_mode |= ENABLE_EXTENDED_FLAGS;
  if (calls.set_mode(input_, input_mode) == 0) ok = false;
  return ok;
}

BOOL WINAPI ConsoleHold::on_control(DWORD event) {
  Holds& h = holds();
  std::unique_lock lock(h.mutex);
  ConsoleHold* hold = h.current;
  if (hold == nullptr) return FALSE;
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  hold->interrupted_.store(true);
  SetEvent(hold->interrupt_);
  if (hold->wanted_.interrupt_is_key) {
    if (interrupt) return TRUE;
    // The window closes, the user logs off or the system shuts down: the view leaves as
    // after Control+c (a review saves its cuts) while the process may still run.
    lock.unlock();
    (void)WaitForSingleObject(h.released, static_cast<DWORD>(kCloseGrace.count()));
    lock.lock();
    if (h.current != nullptr) (void)h.current->give_back_locked();
    return FALSE;
  }
  (void)hold->give_back_locked();
  return FALSE;  // the next handler, in the end the system's, ends the process
}

}  // namespace varnalo::cli::review

// What the console's views change in the console while they run, given back on every way
// out: the modes of its input and screen, and for a full-screen view the alternate screen,
// the cursor and the cursor's line (which a console that keeps VT sequences in its cells
// as text, Wine's, holds filled with them). An interrupt while the console is held comes
// to the view as Control+c, or gives the console back and lets the process end as it
// would have; a closing window first gives a view that takes interrupts as keys a moment
// to finish, as after Control+c.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::cli::review {

// Whether the console screen takes VT sequences (from Windows 10 on). Its mode is as it was
// afterwards.
bool takes_vt_sequences(HANDLE screen);

// The calls on the console that the holds and takes_vt_sequences make to open it and to
// read and set its modes: the system's own, unless a test put others in their place to
// stand for a console it can't have (one that refuses VT sequences).
struct ConsoleCalls {
  HANDLE(WINAPI* open)(const wchar_t* name);  // L"CONIN$" or L"CONOUT$"
  BOOL(WINAPI* get_mode)(HANDLE console, LPDWORD mode);
  BOOL(WINAPI* set_mode)(HANDLE console, DWORD mode);
  BOOL(WINAPI* screen_info)(HANDLE screen, PCONSOLE_SCREEN_BUFFER_INFO info);
  BOOL(WINAPI* cursor_info)(HANDLE screen, PCONSOLE_CURSOR_INFO info);
};

// The calls in use. A test changes them only while no hold is taken.
ConsoleCalls& console_calls();

// How long a closing window waits for a view to finish after its Control+c: inside the
// five seconds Windows gives before it ends the process itself.
inline constexpr std::chrono::milliseconds kCloseGrace{2500};

class ConsoleHold {
 public:
  struct Wanted {
    DWORD input_mode = 0;
    bool full_screen = false;        // VT on, the alternate screen, no cursor
    bool interrupt_is_key = false;   // else an interrupt ends the process
  };

  // Opens the process's console and changes it; one hold at a time. Fails with a line for
  // the user: no console, or one that refuses a mode.
  static std::expected<std::unique_ptr<ConsoleHold>, std::string> take(const Wanted& wanted);
  ~ConsoleHold();  // gives the console back, then lets go of it
  ConsoleHold(const ConsoleHold&) = delete;
  ConsoleHold& operator=(const ConsoleHold&) = delete;

  HANDLE input() const { return input_; }
  HANDLE screen() const { return screen_; }
  // Signalled while an interrupt taken as a key waits to be read by interrupted().
  HANDLE interrupt_event() const { return interrupt_; }
  // Whether an interrupt came since the last call; a view that takes interrupts as keys
  // reads it as Control+c.
  bool interrupted();

  // Writes to the screen whole: a piece that went out in part would leave a sequence cut.
  bool write(std::wstring_view text);

  // Gives the console back as it was; safe to call again, and from the console's control
  // handler. Fails when the console refused its old modes (then it is given up for all that).
  std::expected<void, std::string> give_back();

 private:
  ConsoleHold() = default;
  bool give_back_locked();  // with the process's lock on the holds
  static BOOL WINAPI on_control(DWORD event);

  Wanted wanted_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  HANDLE interrupt_ = nullptr;
  DWORD input_mode_before_ = 0;
  DWORD screen_mode_before_ = 0;
  bool screen_mode_changed_ = false;
  CONSOLE_CURSOR_INFO cursor_before_{};
  CONSOLE_SCREEN_BUFFER_INFO screen_before_{};
  bool cursor_line_blank_ = false;  // the cursor's line held nothing before the alternate screen
  bool given_back_ = false;
  std::atomic<bool> interrupted_{false};
};

}  // namespace varnalo::cli::review

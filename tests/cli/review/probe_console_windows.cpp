// The state of the Windows console the probe runs in, read through the console's own
// handles (the standard ones may be redirected), and that console made one without VT
// sequences through the console calls of the program's holds.
#include "tests/cli/review/probe_console.h"

#include <windows.h>

#include <fmt/format.h>

#include "cli/review/console_hold_windows.h"

namespace varnalo::test {
namespace {

class ConsoleHandle {
 public:
  explicit ConsoleHandle(const wchar_t* name)
      : handle_(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  ~ConsoleHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ConsoleHandle(const ConsoleHandle&) = delete;
  ConsoleHandle& operator=(const ConsoleHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kVtModes = ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

// Only a screen has a size; an input's modes share their bits with a screen's.
bool is_screen(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return GetConsoleScreenBufferInfo(console, &info) != 0;
}

BOOL WINAPI get_mode_without_vt(HANDLE console, LPDWORD mode) {
  if (GetConsoleMode(console, mode) == 0) return FALSE;
  if (is_screen(console)) *mode &= ~kVtModes;
  return TRUE;
}

BOOL WINAPI set_mode_without_vt(HANDLE console, DWORD mode) {
  if (is_screen(console) && (mode & kVtModes) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // as such a console says it
    return FALSE;
  }
  return SetConsoleMode(console, mode);
}

}  // namespace

std::optional<std::string> console_state() {
  const ConsoleHandle input(L"CONIN$");
  const ConsoleHandle screen(L"CONOUT$");
  DWORD input_mode = 0;
  DWORD screen_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleMode(input.get(), &input_mode) == 0 || GetConsoleMode(screen.get(), &screen_mode) == 0 ||
      GetConsoleCursorInfo(screen.get(), &cursor) == 0) {
    return std::nullopt;
  }
  return fmt::format("input mode {:#x}, screen mode {:#x}, code pages {} in {} out, cursor {} at {}%", input_mode,
                     screen_mode, GetConsoleCP(), GetConsoleOutputCP(), cursor.bVisible != 0 ? "shown" : "hidden",
                     cursor.dwSize);
}

bool refuse_vt_sequences() {
  cli::review::ConsoleCalls& calls = cli::review::console_calls();
  calls.get_mode = &get_mode_without_vt;
  calls.set_mode = &set_mode_without_vt;
  return true;
}

}  // namespace varnalo::test

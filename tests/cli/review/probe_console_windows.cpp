// The state of the Windows console the probe runs in, read through the console's own
// handles (the standard ones may be redirected).
#include "tests/cli/review/probe_console.h"

#include <windows.h>

#include <fmt/format.h>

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

}  // namespace varnalo::test

// A hold on a console that refuses one of its modes fails with one line for the user and
// leaves the console as it was, the keyboard's mode it had already set given back. The
// console is the test's own, standing in through the hold's console calls for those that
// Wine's console, which takes every mode, can't show.
#include "cli/review/console_hold_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnalo::cli::review {
namespace {

constexpr DWORD kInputBefore = 0x1f7;  // what Wine's console has at the start
constexpr DWORD kScreenBefore = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kViewInput = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;  // a full-screen view's

// The console: its modes, the modes it took one after another, and what it refuses. Its
// handles are to NUL, so the hold opens and closes real ones.
struct FakeConsole {
  DWORD input_mode = kInputBefore;
  DWORD screen_mode = kScreenBefore;
  bool refuses_vt = false;
  bool refuses_other_input_modes = false;
  std::vector<DWORD> input_modes_taken;
  std::vector<DWORD> screen_modes_taken;
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE screen = INVALID_HANDLE_VALUE;
};

FakeConsole* g_console = nullptr;

HANDLE WINAPI fake_open(const wchar_t* name) {
  const HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  (std::wstring_view(name) == L"CONIN$" ? g_console->input : g_console->screen) = h;
  return h;
}

BOOL WINAPI fake_get_mode(HANDLE console, LPDWORD mode) {
  if (console == g_console->input) {
    *mode = g_console->input_mode;
  } else if (console == g_console->screen) {
    *mode = g_console->screen_mode;
  } else {
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI fake_set_mode(HANDLE console, DWORD mode) {
  FakeConsole& c = *g_console;
  if (console == c.input && !(c.refuses_other_input_modes && mode != c.input_mode)) {
    c.input_mode = mode;
    c.input_modes_taken.push_back(mode);
    return TRUE;
  }
  if (console == c.screen && !(c.refuses_vt && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)) {
    c.screen_mode = mode;
    c.screen_modes_taken.push_back(mode);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);  // as a console says it of a mode it lacks
  return FALSE;
}

BOOL WINAPI fake_screen_info(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  *info = CONSOLE_SCREEN_BUFFER_INFO{};
  info->dwSize = COORD{80, 300};
  info->srWindow = SMALL_RECT{0, 0, 79, 24};
  return TRUE;
}

BOOL WINAPI fake_cursor_info(HANDLE, PCONSOLE_CURSOR_INFO info) {
  *info = CONSOLE_CURSOR_INFO{25, TRUE};
  return TRUE;
}

// The fake console in place of the process's for the guard's lifetime.
class OnFakeConsole {
 public:
  explicit OnFakeConsole(FakeConsole& console) : saved_(console_calls()) {
    g_console = &console;
    console_calls() = ConsoleCalls{&fake_open, &fake_get_mode, &fake_set_mode, &fake_screen_info, &fake_cursor_info};
  }
  ~OnFakeConsole() {
    console_calls() = saved_;
    g_console = nullptr;
  }
  OnFakeConsole(const OnFakeConsole&) = delete;
  OnFakeConsole& operator=(const OnFakeConsole&) = delete;

 private:
  ConsoleCalls saved_;
};

TEST(ConsoleHold, AConsoleRefusingAModeGetsOneLineAndIsLeftAsItWas) {
  struct Case {
    const char* name;
    bool refuses_vt;
    bool refuses_other_input_modes;
    std::string error;
    std::vector<DWORD> input_modes_taken;  // the view's, then the old one given back
  };
  const Case cases[] = {
      {"no VT sequences", true, false,
       "this console does not take VT sequences (consoles of Windows 10 and later do)", {kViewInput, kInputBefore}},
      {"not the keyboard's mode", false, true, "the console refused the keyboard's mode", {kInputBefore}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.refuses_vt = c.refuses_vt;
    console.refuses_other_input_modes = c.refuses_other_input_modes;
    const OnFakeConsole on(console);
    ConsoleHold::Wanted wanted;
    wanted.input_mode = kViewInput;
    wanted.full_screen = true;
    wanted.interrupt_is_key = true;

    const auto hold = ConsoleHold::take(wanted);
    ASSERT_FALSE(hold.has_value());
    EXPECT_EQ(hold.error(), c.error);
    EXPECT_EQ(console.input_mode, kInputBefore);
    EXPECT_EQ(console.input_modes_taken, c.input_modes_taken);
    EXPECT_EQ(console.screen_mode, kScreenBefore);
    EXPECT_TRUE(console.screen_modes_taken.empty());
    // The failed hold let go of the console: the next one may take it.
    EXPECT_FALSE(ConsoleHold::take(wanted).has_value());
  }
}

}  // namespace
}  // namespace varnalo::cli::review

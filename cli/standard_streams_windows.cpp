// The standard streams on Windows: the wide command line, binary output to pipes and files,
// UTF-16 to a console (whose code page, for what else writes there, is UTF-8 until it is
// given back on every way out), consoles told from pipes and NUL, and a closed pipe told
// by a write of nothing.
#include "cli/standard_streams.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "cli/standard_streams_windows.h"
#include "core/base/system_windows.h"

namespace varnalo::cli {
namespace {

HANDLE handle_of(StandardStream stream) {
  int fd = 2;
  switch (stream) {
    case StandardStream::Input:
      fd = 0;
      break;
    case StandardStream::Output:
      fd = 1;
      break;
    case StandardStream::Error:
      fd = 2;
      break;
  }
  // The C runtime's descriptor is what stdio writes to; it may differ from GetStdHandle's.
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// What set_up_standard_streams changed in the console, which outlives the process: the
// shell that started it would show its own text in UTF-8 and with VT processing after it.
// Written before the console control handler is installed, read by it on its own thread.
UINT g_code_page_before = 0;  // 0: the code page was left as it was
HANDLE g_mode_handle = nullptr;
DWORD g_mode_before = 0;
std::atomic<bool> g_to_restore{false};

BOOL WINAPI on_console_control(DWORD /*event*/) {
  restore_standard_streams();
  return FALSE;  // the next handler (the system's) ends the process as usual
}

// The errno value of a failed system call: where Windows' error has no errno twin, EIO.
int errno_of_last_error() {
  const std::error_code error = core::last_windows_error();
  return error.category() == std::generic_category() ? error.value() : EIO;
}

// Text to a console as UTF-16, which it shows whatever its code page and whatever the C
// runtime makes of bytes written to a console (Wine's takes each byte for a character).
// What stdio held for the stream goes first.
std::expected<void, int> write_console(std::FILE* stream, HANDLE console, std::string_view text) {
  errno = 0;
  if (std::fflush(stream) != 0) return std::unexpected(errno);
  const std::wstring wide = core::wide_text(text);
  // Old consoles refuse a single write of more than some 64 KiB.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t size = std::min(kPiece, wide.size() - at);
    // A surrogate pair is never cut in two.
    if (at + size < wide.size() && IS_HIGH_SURROGATE(wide[at + size - 1]) && size > 1) --size;
    DWORD written = 0;
    if (WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(size), &written, nullptr) == 0) {
      return std::unexpected(errno_of_last_error());
    }
    if (written == 0) return std::unexpected(EIO);
    at += written;
  }
  return {};
}

}  // namespace

std::vector<std::string> words_of_command_line(std::wstring_view command_line) {
  const std::wstring text(command_line);
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(text.c_str(), &count);
  if (words == nullptr) throw std::bad_alloc();  // it fails only for want of memory
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(core::utf8_text(words[i]));
  LocalFree(words);
  return out;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::vector<std::string> command_line_words(int /*argc*/, char** /*argv*/) {
  return words_of_command_line(GetCommandLineW());
}

void set_up_standard_streams() {
  // The program's bytes as they are: no "\r" before each "\n", no end at a 0x1A byte.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);

  bool changed = false;
  if (is_console(handle_of(StandardStream::Output)) || is_console(handle_of(StandardStream::Error))) {
    const UINT before = GetConsoleOutputCP();
    if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
      g_code_page_before = before;
      changed = true;
    }
  }
  // A retry line is rewritten in place with cursor movements, which a console follows only
  // with VT processing on.
  const HANDLE error = handle_of(StandardStream::Error);
  DWORD mode = 0;
  if (is_console(error) && GetConsoleMode(error, &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    g_mode_handle = error;
    g_mode_before = mode;
    changed = true;
  }
  if (changed) {
    g_to_restore.store(true);
    SetConsoleCtrlHandler(&on_console_control, TRUE);
  }
}

void restore_standard_streams() noexcept {
  // Nothing is flushed here: the console control handler runs beside a thread that may
  // hold the stream's lock. Every way out has flushed what it wrote before it gets here.
  if (!g_to_restore.exchange(false)) return;
  if (g_code_page_before != 0) SetConsoleOutputCP(g_code_page_before);
  if (g_mode_handle != nullptr) SetConsoleMode(g_mode_handle, g_mode_before);
}

std::expected<void, int> write_and_flush(std::FILE* stream, std::string_view text) {
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (is_console(console)) return write_console(stream, console, text);
  errno = 0;
  _doserrno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed) return {};
  // The C runtime keeps the system's own error beside the errno it made of it.
  switch (_doserrno) {
    case ERROR_NO_DATA:             // the reader closed its end
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:  // as Wine says it
      return std::unexpected(EPIPE);
    default:
      return std::unexpected(errno);
  }
}

bool is_terminal(StandardStream stream) { return is_console(handle_of(stream)); }

std::optional<int> terminal_columns(StandardStream stream) {
  if (stream == StandardStream::Input) return std::nullopt;  // an input buffer has no width
  const HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  if (!is_console(handle) || GetConsoleMode(handle, &mode) == 0 ||
      (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    return std::nullopt;
  }
  // Lines wrap at the buffer's width, which may be wider than the window.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle, &info) == 0 || info.dwSize.X <= 0) return 80;
  return static_cast<int>(info.dwSize.X);
}

// A pipe whose reader has closed its end refuses every write, one of no bytes too (which
// an open pipe takes at once, however full it is), with ERROR_NO_DATA.
bool pipe_reader_gone(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return false;
  DWORD written = 0;
  if (WriteFile(handle, "", 0, &written, nullptr) != 0) return false;
  const DWORD error = GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

bool output_reader_gone() { return pipe_reader_gone(handle_of(StandardStream::Output)); }

}  // namespace varnalo::cli

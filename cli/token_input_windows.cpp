// The token at a Windows console: a line read with the console's own line editing and
// without echo, so the token never shows on the screen (nor in its scroll-back); the Enter
// that ends it, which the console then doesn't show either, is given as a line break,
// except after Control+z, the end of input. Control+c ends the program as it does outside
// the views, with the echo given back.
#include "cli/token_input.h"

#include <windows.h>

#include <io.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "cli/review/console_hold_windows.h"
#include "cli/standard_streams_windows.h"
#include "core/base/system_windows.h"

namespace varnalo::cli {
namespace {

constexpr DWORD kInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT;
constexpr wchar_t kEndOfInput = 0x1A;  // Control+z, the console's end of input

// One line from the console, with its line break; empty at the end of input or when the
// console can't be read (which counts as no answer).
std::string read_hidden_line() {
  review::ConsoleHold::Wanted wanted;
  wanted.input_mode = kInputMode;
  auto hold = review::ConsoleHold::take(wanted);
  if (!hold) return {};
  std::wstring got;
  bool interrupted = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD read = 0;
    if (ReadConsoleW((*hold)->input(), buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr) == 0) {
      interrupted = GetLastError() == ERROR_OPERATION_ABORTED;
      break;
    }
    if (read == 0) break;
    got.append(buffer, read);
    if (got.find(L'\n') != std::wstring::npos) break;
  }
  if (interrupted || (*hold)->interrupted()) {
    // The console's control handler gave the console back and lets the process end: what
    // follows the prompt must not run meanwhile.
    Sleep(static_cast<DWORD>(review::kCloseGrace.count()));
    return {};
  }
  // At the end of input the line is left as a POSIX terminal leaves it after Control+d:
  // the prompt's line is ended by what is said next.
  const bool end_of_input = got.empty() || got.front() == kEndOfInput;
  if (!end_of_input) (void)(*hold)->write(L"\r\n");
  hold->reset();
  if (end_of_input) return {};
  if (const std::size_t end = got.find(L'\n'); end != std::wstring::npos) got.resize(end);
  if (!got.empty() && got.back() == L'\r') got.pop_back();
  return core::utf8_text(got) + "\n";
}

class HiddenLineBuffer final : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    line_ = read_hidden_line();
    if (line_.empty()) return traits_type::eof();
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string line_;
};

}  // namespace

std::istream& token_input() {
  if (!is_console(reinterpret_cast<HANDLE>(_get_osfhandle(0)))) return std::cin;
  static HiddenLineBuffer buffer;
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace varnalo::cli

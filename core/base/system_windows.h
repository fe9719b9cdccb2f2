// Windows' own error numbers as the program's error codes: where an errno says the same,
// the generic category's (so the checks shared with POSIX, std::errc::file_exists and the
// like, hold, and the texts match the Linux build's); else the system's own category,
// whose message is Windows' text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace varnalo::core {

std::error_code windows_error(DWORD code);
// GetLastError(), so read.
std::error_code last_windows_error();

// UTF-8 (the program's text) as UTF-16 for the wide calls, and back; a path's own text is
// path_text's.
std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

}  // namespace varnalo::core

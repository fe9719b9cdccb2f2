// The Windows side of the standard streams, for its own tests: the words of a wide
// command line, whether a handle is a console, and whether a pipe's reader has gone.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnalo::cli {

// The words after the program's name in `command_line` (as GetCommandLineW gives it), split
// and unquoted by the system's rules, each as UTF-8.
std::vector<std::string> words_of_command_line(std::wstring_view command_line);

// Whether the handle is a console's input or screen buffer. NUL is a character device as
// a console is, but no console.
bool is_console(HANDLE handle);

// Whether the handle is a pipe whose reading end has been closed; writes nothing there.
bool pipe_reader_gone(HANDLE handle);

}  // namespace varnalo::cli

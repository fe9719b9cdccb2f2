// The standard streams as the platform has them: the words of the command line as UTF-8,
// the streams made ready for the program's text and given back at the end, a write's
// reason of failure, whether each is a terminal, its width, and whether the reader of
// standard output has gone.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::cli {

enum class StandardStream { Input, Output, Error };

// The words after the program name as the program's text: on POSIX argv's bytes as they
// are; on Windows the wide command line's words as UTF-8 (argv there is in the ANSI code
// page, which can't hold every name the user types).
std::vector<std::string> command_line_words(int argc, char** argv);

// Once at the program's start, before any thread: a write to a closed pipe fails rather
// than ending the process mid-step, and output and error carry the program's bytes as
// they are ("\n" stays "\n"), which a console shows as UTF-8 text.
void set_up_standard_streams();

// Gives back what set_up_standard_streams changed beyond the process (a console's code
// page and mode). Safe to call more than once; every way out calls it.
void restore_standard_streams() noexcept;

// Writes the text to the stream and flushes it; to a Windows console as UTF-16. Fails with
// the reason as an errno value (0 where the C library gave none); a reader that went away
// is EPIPE on every platform (Windows' C library says EINVAL for it).
std::expected<void, int> write_and_flush(std::FILE* stream, std::string_view text);

// Whether the stream is a terminal (on Windows: a console, not a pipe, file or NUL).
bool is_terminal(StandardStream stream);

// The width in columns of the terminal the stream writes to, 80 where it can't be read;
// nothing when the stream is no terminal that takes cursor movements.
std::optional<int> terminal_columns(StandardStream stream);

// Whether standard output is a pipe whose reader has gone. Neither waits nor writes
// anything a reader could see.
bool output_reader_gone();

}  // namespace varnalo::cli

// The last resorts of a run: a broken invariant ends it with exit code 101 after the
// terminal is given back, and a standard output that cannot be written ends it in order.
#pragma once

#include <cstdio>
#include <string_view>

namespace varnalo::cli {

inline constexpr int broken_invariant_exit_code = 101;

// Installs the terminate handler. (A closed pipe on standard output shows up as a failed
// write rather than ending the process: set_up_standard_streams sees to that.)
void install_fatal_handlers();

// Writes the text to the stream and flushes it. The reason of the first failed write to
// standard output is kept for finish_standard_output: a later flush no longer knows it.
void write_stream(std::FILE* stream, std::string_view text);

// Flushes standard output at the end of a run. A reader that went away ends the run
// quietly with exit code 1; any other write failure prints the error line and gives 1.
// Otherwise `exit_code` is kept.
int finish_standard_output(int exit_code);

}  // namespace varnalo::cli

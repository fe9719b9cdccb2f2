// The terminal layer on Windows for now: the full-screen views are not there yet, so the
// terminal refuses to open, in one line.
#include "cli/review/terminal.h"

namespace varnalo::cli::review {

// Nothing on Windows reads the C library's character type: the console takes UTF-8 as the
// code page set_up_standard_streams gives it.
void set_terminal_locale() {}

std::optional<std::string_view> full_screen_unavailable() { return "not available on Windows yet"; }

std::expected<std::unique_ptr<Terminal>, std::string> open_terminal() {
  return std::unexpected(std::string("full-screen views are not available on Windows yet"));
}

}  // namespace varnalo::cli::review

// Program entry: everything of the program's own runs from here, on the main thread.
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/fatal.h"
#include "cli/review/terminal.h"
#include "core/base/memory.h"
#include "core/base/open_files.h"

int main(int argc, char** argv) {
  // Process-wide settings, made before any thread exists: the player and the sound
  // server's library read the locale, and the allocator setting and the open-file limit
  // hold for every thread.
  varnalo::cli::review::set_terminal_locale();
  varnalo::core::keep_freed_memory();
  varnalo::core::raise_open_file_limit();
  varnalo::cli::install_fatal_handlers();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = varnalo::cli::run_main(args);
  return varnalo::cli::finish_standard_output(code);
}

// Program entry: everything of the program's own runs from here, on the main thread.
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/fatal.h"
#include "cli/review/terminal.h"
#include "cli/standard_streams.h"
#include "core/base/memory.h"
#include "core/base/open_files.h"

int main(int argc, char** argv) {
  // Process-wide settings, made before any thread exists: the streams' modes, the player
  // and the sound server's library read the locale, and the allocator setting and the
  // open-file limit hold for every thread.
  varnalo::cli::set_up_standard_streams();
  varnalo::cli::review::set_terminal_locale();
  varnalo::core::keep_freed_memory();
  varnalo::core::raise_open_file_limit();
  varnalo::cli::install_fatal_handlers();
  const std::vector<std::string> args = varnalo::cli::command_line_words(argc, argv);
  const int code = varnalo::cli::finish_standard_output(varnalo::cli::run_main(args));
  varnalo::cli::restore_standard_streams();
  return code;
}

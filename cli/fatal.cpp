// The terminate handler (exit code 101) and the end-of-run check of standard output.
#include "cli/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <string>

#include "cli/review/restore_hook.h"
#include "cli/standard_streams.h"

namespace varnalo::cli {
namespace {

// errno of the first failed write to standard output; 0 while none failed.
int stdout_failure = 0;

void note_stdout_failure(int error) {
  if (stdout_failure == 0) stdout_failure = error != 0 ? error : EIO;
}

[[noreturn]] void on_terminate() noexcept {
  // Give the terminal back before anything is printed over a raw alternate screen.
  review::run_restore_hooks();
  std::string what = "the program was ended without a reason";
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
      what = "an exception of unknown type";
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "varnalo: internal error: %s\n", what.c_str());
  std::fflush(stderr);
  restore_standard_streams();
  std::_Exit(broken_invariant_exit_code);
}

}  // namespace

void install_fatal_handlers() {
  std::set_terminate(&on_terminate);
}

void write_stream(std::FILE* stream, std::string_view text) {
  const std::expected<void, int> written = write_and_flush(stream, text);
  if (stream == stdout && !written) note_stdout_failure(written.error());
}

int finish_standard_output(int exit_code) {
  if (const std::expected<void, int> flushed = write_and_flush(stdout, ""); !flushed) {
    note_stdout_failure(flushed.error());
  }
  if (stdout_failure == 0 && std::ferror(stdout) == 0) return exit_code;
  if (stdout_failure == EPIPE || output_reader_gone()) return 1;
  // No reason kept: the error flag comes from a write outside write_stream.
  const char* reason = stdout_failure != 0 ? std::strerror(stdout_failure) : "write failed";
  std::fprintf(stderr, "error: could not write to standard output: %s\n", reason);
  return 1;
}

}  // namespace varnalo::cli

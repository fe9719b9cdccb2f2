// The standard streams on POSIX: argv as it is, SIGPIPE ignored, isatty and TIOCGWINSZ,
// and poll for a reader that went away.
#include "cli/standard_streams.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace varnalo::cli {
namespace {

int descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

}  // namespace

std::vector<std::string> command_line_words(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void set_up_standard_streams() {
  // A closed pipe on standard output then shows up as a failed write (EPIPE).
  std::signal(SIGPIPE, SIG_IGN);
}

void restore_standard_streams() noexcept {}

std::expected<void, int> write_and_flush(std::FILE* stream, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed) return {};
  return std::unexpected(errno);
}

bool is_terminal(StandardStream stream) { return ::isatty(descriptor(stream)) == 1; }

std::optional<int> terminal_columns(StandardStream stream) {
  const int fd = descriptor(stream);
  if (::isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return static_cast<int>(size.ws_col);
}

// A pipe or socket whose reader has gone reports an error condition when polled.
bool output_reader_gone() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

}  // namespace varnalo::cli

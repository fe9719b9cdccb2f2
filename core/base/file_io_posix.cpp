// POSIX file access: owner-only files get mode 0600 from open(), never after.
#include "core/base/file_io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/sys_calls_posix.h"

namespace varnalo::core {
namespace {

// The category gives the same message for every value, so the number in the error code carries no
// meaning of its own.
class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code not_regular_file_error() {
  // An error_code keeps a pointer to its category and compares categories by address, so there
  // must be one object that outlives every code made here.
  static const FileReadCategory category;
  // The value must not be 0: an error_code of 0 tests as no error.
  return {1, category};
}

}  // namespace

std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& path, FollowLinks follow) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  // O_NOFOLLOW looks at the last part of the path only; links among the folders before it are
  // still followed.
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW;
  int fd = -1;
  do {
    fd = sys_calls().open(path.c_str(), flags, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Owned before the check, so that a refused file is closed on the way out.
  OwnedFd owned(fd);
  if (auto checked = check_regular_file(owned); !checked) return std::unexpected(checked.error());
  return owned;
}

std::expected<void, std::error_code> check_regular_file(const OwnedFd& file) {
  struct stat st {};
  if (sys_calls().fstat(file.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  // Reads of the regular file block as usual from here on.
  const int status = ::fcntl(file.get(), F_GETFL);
  // Only O_NONBLOCK is taken out; the other status flags go back as they were read.
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes, FollowLinks follow) {
  auto opened = open_regular_file(path, follow);
  if (!opened) return std::unexpected(opened.error());
  const OwnedFd& f = *opened;
  std::string out;
  struct stat st {};
  // The size is a hint for the reservation and nothing more: a failed fstat, a size of 0 or one
  // over the cap just skips it, and the loop below decides.
  if (::fstat(f.get(), &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const auto n = read_up_to(f.get(), buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    // The size on the disk can change while reading; the cap holds for what is read.
    if (*n > max_bytes - out.size()) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    // The check above keeps out.size() within max_bytes, so its subtraction can't wrap. With a cap
    // of 100000, a first read of 65536 leaves 34464, and a second one of 40000 is refused.
    out.append(buffer, *n);
    // A full buffer doesn't tell the end: a file of exactly 65536 bytes takes a second read, which
    // gives 0.
    if (*n < sizeof buffer) return out;  // the file ends here
  }
}

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  OwnedFd f(sys_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!f.valid()) return std::unexpected(last_error());
  auto done = write_all(f.get(), bytes);
  // Some file systems report a failed write only at close, so its result counts as much as the
  // write's.
  if (done) done = f.close();
  if (!done) {
    f.reset();
    (void)sys_calls().unlink(path.c_str());  // ours: just created exclusively
    return done;
  }
  return {};
}

std::expected<void, std::error_code> write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // 0666 is narrowed by the umask and counts only for a file created here; one already there keeps
  // its mode.
  OwnedFd f(sys_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f.valid()) return std::unexpected(last_error());
  if (auto done = write_all(f.get(), bytes); !done) return done;
  return f.close();
}

}  // namespace varnalo::core

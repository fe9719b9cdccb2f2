// The one owner of a file descriptor and the loops that read, write or sync through it
// (every such call goes through sys_calls(), so a test can fail any of them), and which
// file a descriptor or a name stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace varnalo::core {

// An open file descriptor, closed when this goes out of scope.
// A failed close matters for a written file: call close() and look at its result.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over to an owner of another kind (a stdio stream).
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what is held (a failure is ignored) and takes fd instead.
  void reset(int fd = -1) noexcept;
  // Closes now and reports a failure. Not retried on EINTR: on Linux the descriptor is
  // gone either way, so EINTR counts as closed.
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes at the file's position, again after EINTR and after a short
// write; a write that takes nothing is an I/O error.
std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t size);
inline std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}
// The same at an absolute offset, leaving the file's position alone.
std::expected<void, std::error_code> write_all_at(int fd, const void* data, std::size_t size,
                                                  std::uint64_t offset);

// Reads up to `size` bytes at the file's position, again after EINTR and after a short
// read, and gives the count read: less than `size` only where the file ends.
std::expected<std::size_t, std::error_code> read_up_to(int fd, void* data, std::size_t size);
// The same at an absolute offset, leaving the file's position alone.
std::expected<std::size_t, std::error_code> read_up_to_at(int fd, void* data, std::size_t size,
                                                          std::uint64_t offset);

// Flushes the file's data to stable storage, again after EINTR.
std::expected<void, std::error_code> sync_file(int fd);

// A second descriptor on the open file (sharing its position), closed on its own; not
// handed to programs the process starts.
std::expected<OwnedFd, std::error_code> duplicate_fd(int fd);

// Which file a descriptor or a name stands for: the volume it is on and its number there
// (on POSIX the device and inode; on Windows the volume's serial number and the 128-bit
// file id, its high half in file_high). A file removed from a name and another made there
// differ.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t file_high = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// True for the answers that mean nothing stands at a name (ENOENT, ENOTDIR). Any other
// failed look-up (EACCES, EIO, EMFILE) only says the name could not be looked at.
bool names_nothing(const std::error_code& err);

// What stands at a name, or what an open descriptor holds.
struct Entry {
  enum class Kind { RegularFile, Folder, Link, Other };
  Kind kind = Kind::Other;
  FileId id;
  std::uint64_t size = 0;  // in bytes, as the look-up found it
  // When its content was last written: seconds since the Unix epoch (negative before it)
  // and nanoseconds into that second.
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
};

// What an open descriptor holds.
std::expected<Entry, std::error_code> entry_of_fd(int fd);

// What an open descriptor holds short of which file it is: all that a read asks. On
// Windows a file's identity takes its volume's serial number, under Wine a round trip
// through the mount manager of a millisecond or more, which reads that open recordings
// again and again would otherwise pay each time.
struct Extent {
  Entry::Kind kind = Entry::Kind::Other;
  std::uint64_t size = 0;  // in bytes
};
std::expected<Extent, std::error_code> extent_of_fd(int fd);
// The file an open descriptor holds; absent when that can't be asked.
std::optional<FileId> id_of_fd(int fd);

// Why what stands at a name can't be told: the place at fault (the name, or its folder
// where that can't be searched or reached) and the reason.
struct LookupError {
  std::filesystem::path path;
  std::error_code reason;
  friend bool operator==(const LookupError&, const LookupError&) = default;
};
enum class Follow { No, Yes };  // whether a final link is followed

// The one answer to "what stands at this name": an entry, nothing (only names_nothing),
// or why it can't be told. Through the system-call seam.
std::expected<std::optional<Entry>, LookupError> look_up(const std::filesystem::path& path,
                                                         Follow follow);
// The place at fault when the look-up (or the opening) of path failed with err: its folder
// when that can't be searched (EACCES) or reached (a loop, or a failed look-up of its own),
// else the name.
LookupError look_up_failure(const std::filesystem::path& path, std::error_code err,
                            Follow follow);

// Whether the path, a final link not followed, names that file (false: nothing or another
// file stands there).
std::expected<bool, LookupError> names_file(const std::filesystem::path& path, FileId file);
// The file a path names, a final link not followed: absent only when nothing stands there.
std::expected<std::optional<FileId>, std::error_code> find_no_follow(
    const std::filesystem::path& path);

}  // namespace varnalo::core

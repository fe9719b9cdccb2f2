// Whole-file reads and writes on Windows: owner-only files get their DACL in the creating
// call, never after; a file another program holds is waited for as the open folder's steps
// wait for it.
#include "core/base/file_io.h"

#include <windows.h>

#include "core/base/system_windows.h"

namespace varnalo::core {

namespace {

// Needed because no std::errc value says that a file is of the wrong kind; the text is the same
// for every value.
class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code not_regular_file_error() {
  // Static, since each error_code made from it goes on pointing to this one object.
  static const FileReadCategory category;
  return {1, category};
}

// Others may read, write, rename or delete the file while it is open here, so a read gets in no
// one's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns the result of a CreateFileW call into an owned descriptor. It must take that result
// directly, because the reason for a failure is read from the thread's last error, which another
// call could overwrite.
std::expected<OwnedFd, std::error_code> owned(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  const int fd = descriptor_of(h);
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  return OwnedFd(fd);
}

}  // namespace

std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& path, FollowLinks follow) {
  // Folders open too (backup semantics), to be refused as such below.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  // A link is then opened as itself and the open succeeds; it is check_regular_file that refuses
  // it, by its kind.
  if (follow == FollowLinks::No) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring name = long_path(path);
  // The open and the reading of its error are one step, so each new try reports its own failure.
  auto file = while_in_use(
      [&] { return owned(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)); });
  if (!file) return file;
  if (auto checked = check_regular_file(*file); !checked) return std::unexpected(checked.error());
  return file;
}

std::expected<void, std::error_code> check_regular_file(const OwnedFd& file) {
  auto extent = extent_of_fd(file.get());
  if (!extent) return std::unexpected(extent.error());
  // Kind::Link comes up when the handle is on the link itself, and gets the code that O_NOFOLLOW
  // gives on POSIX. Kind::Other leaves the switch for the general refusal below.
  switch (extent->kind) {
    case Entry::Kind::RegularFile: return {};
    case Entry::Kind::Folder: return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    case Entry::Kind::Link: return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    case Entry::Kind::Other: break;
  }
  return std::unexpected(not_regular_file_error());
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes, FollowLinks follow) {
  auto opened = open_regular_file(path, follow);
  if (!opened) return std::unexpected(opened.error());
  const OwnedFd& f = *opened;
  std::string out;
  // Only a hint for the reservation: where the size is unknown, 0 or over the cap, the loop still
  // reads and judges by the bytes it gets.
  if (auto extent = extent_of_fd(f.get()); extent && extent->size > 0 && extent->size <= max_bytes) {
    out.reserve(static_cast<std::size_t>(extent->size));
  }
  char buffer[65536];
  for (;;) {
    const auto n = read_up_to(f.get(), buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    // The size on the disk can change while reading; the cap holds for what is read.
    if (*n > max_bytes - out.size()) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buffer, *n);
    // A file whose length is a multiple of 65536 ends with one more read, of 0 bytes.
    if (*n < sizeof buffer) return out;  // the file ends here
  }
}

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
  // Made before the file, so that a failure here leaves nothing on the disk.
  auto security = OwnerOnly::make();
  if (!security) return std::unexpected(security.error());
  const std::wstring name = long_path(path);
  // CREATE_NEW fails on a name already taken, and that is an answer rather than something to wait
  // out, so while_in_use has no part here.
  auto f = owned(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security->attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return std::unexpected(f.error());
  auto done = write_all(f->get(), bytes);
  if (done) done = f->close();
  if (!done) {
    // The handle doesn't share deletion, so DeleteFileW would be refused while it is open: close
    // first, then delete.
    f->reset();
    (void)DeleteFileW(name.c_str());  // ours: just created exclusively
    return done;
  }
  return {};
}

std::expected<void, std::error_code> write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring name = long_path(path);
  auto f = while_in_use([&] {
    // OPEN_ALWAYS creates a missing file but keeps the content of one that exists; emptying it is
    // left to the next step.
    return owned(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
  });
  if (!f) return std::unexpected(f.error());
  // Cuts the file at the current position, which is 0 right after the open. Without this, 10 new
  // bytes over 30 old ones would leave the last 20 of the old in place.
  if (!SetEndOfFile(handle_of(f->get()))) return std::unexpected(last_windows_error());
  if (auto done = write_all(f->get(), bytes); !done) return done;
  return f->close();
}

}  // namespace varnalo::core

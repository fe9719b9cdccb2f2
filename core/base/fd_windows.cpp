// The descriptor owner, the read and write loops and the looks on Windows: C runtime
// descriptors over handles, read and written through the handles themselves.
#include "core/base/fd.h"

#include <windows.h>
#include <winternl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <cerrno>

#include "core/base/system_windows.h"

namespace varnalo::core {

namespace {

// One call moves at most this much: the counts are 32-bit.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

std::unexpected<std::error_code> failed() { return std::unexpected(last_windows_error()); }

// Where the file's position is, and putting it back: a positioned call moves it on a
// handle opened for plain I/O.
std::optional<LARGE_INTEGER> position_of(HANDLE h) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return std::nullopt;
  return at;
}

void put_back(HANDLE h, const std::optional<LARGE_INTEGER>& at) {
  if (at) (void)SetFilePointerEx(h, *at, nullptr, FILE_BEGIN);
}

// The native calls, which take the offset as it is. ReadFile and WriteFile given an
// OVERLAPPED for one also queue a completion for it, and under Wine each such queueing is a
// round trip to its server, one at a time for all threads: the positioned reads of the
// analysis and the writes of the encoders took several times as long as on Linux.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                     PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                      PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                      PULONG key);

constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011L);   // STATUS_END_OF_FILE
constexpr NTSTATUS kPipeBroken = static_cast<NTSTATUS>(0xC000014BL);  // STATUS_PIPE_BROKEN

// One positioned call: the count moved, or 0 at the end of the file.
std::expected<DWORD, std::error_code> at_offset(HANDLE h, void* data, DWORD size, std::uint64_t offset,
                                                bool write) {
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  NTSTATUS status = write ? NtWriteFile(h, nullptr, nullptr, nullptr, &io, data, size, &at, nullptr)
                          : NtReadFile(h, nullptr, nullptr, nullptr, &io, data, size, &at, nullptr);
  if (status == STATUS_PENDING) {
    // Every handle the program opens is synchronous; one that is not is waited for here.
    (void)WaitForSingleObject(h, INFINITE);
    status = io.Status;
  }
  if (!write && (status == kEndOfFile || status == kPipeBroken)) return 0;
  if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
  return static_cast<DWORD>(io.Information);
}

std::expected<void, std::error_code> write_from(HANDLE h, const void* data, std::size_t size,
                                                const std::uint64_t* offset) {
  const auto* at = static_cast<const unsigned char*>(data);
  std::uint64_t done = 0;
  while (size > 0) {
    const auto n = static_cast<DWORD>(std::min(size, kMaxChunk));
    DWORD wrote = 0;
    if (offset != nullptr) {
      auto moved = at_offset(h, const_cast<unsigned char*>(at), n, *offset + done, /*write=*/true);
      if (!moved) return std::unexpected(moved.error());
      wrote = *moved;
    } else if (!WriteFile(h, at, n, &wrote, nullptr)) {
      return failed();
    }
    if (wrote == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    at += wrote;
    size -= wrote;
    done += wrote;
  }
  return {};
}

std::expected<std::size_t, std::error_code> read_into(HANDLE h, void* data, std::size_t size,
                                                      const std::uint64_t* offset) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const auto n = static_cast<DWORD>(std::min(size - done, kMaxChunk));
    DWORD got = 0;
    if (offset != nullptr) {
      auto moved = at_offset(h, at + done, n, *offset + done, /*write=*/false);
      if (!moved) return std::unexpected(moved.error());
      got = *moved;
    } else if (!ReadFile(h, at + done, n, &got, nullptr)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;  // the file or the pipe ends
      return std::unexpected(windows_error(err));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// 100-nanosecond ticks from 1601 to 1970.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// Its kind and size, from the file's own information, which the file system answers alone.
std::expected<Extent, std::error_code> extent_of_handle(HANDLE h, FILE_BASIC_INFO& basic) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return failed();
  }
  Extent e;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
    if (link) e.kind = Entry::Kind::Link;
  }
  if (e.kind != Entry::Kind::Link) {
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      e.kind = Entry::Kind::Folder;
    } else if (GetFileType(h) == FILE_TYPE_DISK) {
      e.kind = Entry::Kind::RegularFile;
    }
  }
  e.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  return e;
}

// Asked of the file's own information, with the volume's serial number asked once: under
// Wine each such question is a round trip through its mount manager, and what stands at a
// name is asked at every step of an export.
std::expected<Entry, std::error_code> entry_of_handle(HANDLE h) {
  FILE_BASIC_INFO basic{};
  const auto extent = extent_of_handle(h, basic);
  if (!extent) return std::unexpected(extent.error());
  Entry e;
  e.kind = extent->kind;
  e.size = extent->size;
  FILE_ID_INFO wide{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &wide, sizeof wide)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof wide.FileId.Identifier == 16);
    std::memcpy(&low, wide.FileId.Identifier, 8);
    std::memcpy(&high, wide.FileId.Identifier + 8, 8);
    e.id = {wide.VolumeSerialNumber, low, high};
  } else {
    // A file system without 128-bit ids numbers its files in 64 bits.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return failed();
    e.id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
  }
  const std::int64_t since = basic.LastWriteTime.QuadPart - kUnixEpochTicks;
  std::int64_t seconds = since / 10000000;
  std::int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  e.modified_seconds = seconds;
  e.modified_nanoseconds = static_cast<std::uint32_t>(rest * 100);
  return e;
}

}  // namespace

void OwnedFd::reset(int fd) noexcept {
  if (fd_ >= 0) (void)::_close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> OwnedFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  if (::_close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> write_all(int fd, const void* data, std::size_t size) {
  return write_from(handle_of(fd), data, size, nullptr);
}

std::expected<void, std::error_code> write_all_at(int fd, const void* data, std::size_t size,
                                                  std::uint64_t offset) {
  const HANDLE h = handle_of(fd);
  const auto at = position_of(h);
  auto done = write_from(h, data, size, &offset);
  put_back(h, at);
  return done;
}

std::expected<std::size_t, std::error_code> read_up_to(int fd, void* data, std::size_t size) {
  return read_into(handle_of(fd), data, size, nullptr);
}

std::expected<std::size_t, std::error_code> read_up_to_at(int fd, void* data, std::size_t size,
                                                          std::uint64_t offset) {
  const HANDLE h = handle_of(fd);
  const auto at = position_of(h);
  auto got = read_into(h, data, size, &offset);
  put_back(h, at);
  return got;
}

std::expected<void, std::error_code> sync_file(int fd) {
  if (!FlushFileBuffers(handle_of(fd))) return failed();
  return {};
}

std::expected<OwnedFd, std::error_code> duplicate_fd(int fd) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return failed();
  }
  const int owned = descriptor_of(copy);
  if (owned < 0) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  return OwnedFd(owned);
}

std::expected<Entry, std::error_code> entry_of_fd(int fd) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto e = entry_of_handle(h);
  // A pipe or a console holds no file.
  if (!e && GetFileType(h) != FILE_TYPE_DISK) return Entry{};
  return e;
}

std::expected<Extent, std::error_code> extent_of_fd(int fd) {
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  FILE_BASIC_INFO basic{};
  auto e = extent_of_handle(h, basic);
  if (!e && GetFileType(h) != FILE_TYPE_DISK) return Extent{};
  return e;
}

std::expected<std::optional<Entry>, LookupError> look_up(const std::filesystem::path& path, Follow follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (follow == Follow::No) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE h = CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const std::error_code err = last_windows_error();
    if (names_nothing(err)) return std::nullopt;
    return std::unexpected(look_up_failure(path, err, follow));
  }
  auto e = entry_of_handle(h);
  CloseHandle(h);
  if (!e) return std::unexpected(LookupError{path, e.error()});
  return *e;
}

LookupError look_up_failure(const std::filesystem::path& path, std::error_code err, Follow) {
  // A folder on the way that can't be reached is the place at fault.
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || folder == path) return {path, err};
  const DWORD attributes = GetFileAttributesW(long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::error_code folder_err = last_windows_error();
    if (!names_nothing(folder_err)) return {folder, folder_err};
  }
  return {path, err};
}

}  // namespace varnalo::core

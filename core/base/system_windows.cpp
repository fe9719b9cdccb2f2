// Windows' error numbers and text conversions for the Windows files.
#include "core/base/system_windows.h"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/base/path_text.h"

namespace varnalo::core {

// Translates between Windows' conventions and the program's: error numbers to error codes, handles
// to descriptors, paths to their long form, and text between UTF-8 and UTF-16. Win32 errors with a
// matching errno go to the generic category and the rest keep their own number in the system
// category. NT statuses are told apart first and otherwise pass through the same Win32 table.
// Sharing and lock conflicts deliberately have no errno here, because held_by_another recognises
// them by their system-category numbers.
std::error_code windows_error(DWORD code) {
  int err = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      err = ENOENT;
      break;
    case ERROR_DIRECTORY:
      err = ENOTDIR;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_NETWORK_ACCESS_DENIED:
      err = EACCES;
      break;
    case ERROR_PRIVILEGE_NOT_HELD:
      err = EPERM;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      err = EEXIST;
      break;
    case ERROR_DIR_NOT_EMPTY:
      err = ENOTEMPTY;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      err = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT:
      err = EROFS;
      break;
    case ERROR_NOT_SAME_DEVICE:
      err = EXDEV;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      err = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      err = ENOMEM;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      err = ENAMETOOLONG;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      err = EINVAL;
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      err = ENOTSUP;
      break;
    case ERROR_TOO_MANY_LINKS:
      err = EMLINK;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
      err = ELOOP;
      break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
      err = EIO;
      break;
    default:
      return {static_cast<int>(code), std::system_category()};
  }
  return {err, std::generic_category()};
}

// Call it straight after the failing call, since other system calls may overwrite the thread's
// last error.
std::error_code last_windows_error() { return windows_error(GetLastError()); }

namespace {

class InUseCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.in-use"; }
  std::string message(int) const override { return "another program has it open; close that program and try again"; }
};

}  // namespace

// Adding any of these three codes to the switch in windows_error would stop this from matching,
// and while_in_use would no longer retry.
bool held_by_another(const std::error_code& err) {
  return err == std::error_code(ERROR_SHARING_VIOLATION, std::system_category()) ||
         err == std::error_code(ERROR_LOCK_VIOLATION, std::system_category()) ||
         err == std::error_code(ERROR_USER_MAPPED_FILE, std::system_category());
}

std::error_code in_use() {
  // Error categories are compared by address, so there must be a single instance for two of these
  // codes to be equal.
  static const InUseCategory category;
  // The value must not be 0, which would read as success.
  return {1, category};
}

// For example, the Win32 table turns both a pending delete and "is a directory" into access
// denied; here the first becomes "no such file" and the second "is a directory".
std::error_code nt_error(LONG status) {
  // The answers the file layer tells apart, which the Win32 table folds into others.
  switch (static_cast<ULONG>(status)) {
    case 0xC0000034:  // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000003A:  // STATUS_OBJECT_PATH_NOT_FOUND
    case 0xC0000056:  // STATUS_DELETE_PENDING: a name on its way out
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case 0xC0000035:  // STATUS_OBJECT_NAME_COLLISION
      return std::make_error_code(std::errc::file_exists);
    case 0xC00000BA:  // STATUS_FILE_IS_A_DIRECTORY
      return std::make_error_code(std::errc::is_a_directory);
    case 0xC0000103:  // STATUS_NOT_A_DIRECTORY
      return std::make_error_code(std::errc::not_a_directory);
    case 0xC0000101:  // STATUS_DIRECTORY_NOT_EMPTY
      return std::make_error_code(std::errc::directory_not_empty);
    case 0xC0000043:  // STATUS_SHARING_VIOLATION
      // Kept in the Win32 form so that held_by_another sees it.
      return windows_error(ERROR_SHARING_VIOLATION);
    case 0xC00000BB:  // STATUS_NOT_SUPPORTED
    case 0xC0000010:  // STATUS_INVALID_DEVICE_REQUEST
      return std::make_error_code(std::errc::not_supported);
    default:
      return windows_error(RtlNtStatusToDosError(status));
  }
}

// The descriptor still owns the handle, so the caller must not close it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Takes ownership in either case: the handle closes with the descriptor, or at once on failure, so
// the caller must not close it afterwards.
int descriptor_of(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

std::wstring long_path(const std::filesystem::path& path) {
  // Slashes are turned to backslashes first, because the prefix tests look for backslashes and a
  // prefixed path is no longer converted by the system.
  const std::wstring given = std::filesystem::path(path).make_preferred().native();
  if (given.starts_with(L"\\\\?\\")) return given;
  // The path as the calls without the prefix read it (made absolute, "." and ".." taken
  // out, a device name as the device), which the prefix then takes as it is.
  std::wstring text(std::max<std::size_t>(given.size() + 1, MAX_PATH), L'\0');
  for (;;) {
    const DWORD got = GetFullPathNameW(given.c_str(), static_cast<DWORD>(text.size()), text.data(), nullptr);
    if (got == 0) {
      text = given;
      break;
    }
    // The call returns the length without the terminator when the text fits, else the size needed
    // with it. With room for 260 and a path of 300, it first answers 301; the second round answers
    // 300, which is below 301 and ends the loop.
    const bool whole = got < text.size();
    text.resize(got);
    if (whole) break;
  }
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // Drops the two leading backslashes, so \\server\share becomes \\?\UNC\server\share.
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::expected<OwnerOnly, std::error_code> OwnerOnly::make() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(last_windows_error());
  // The first query has no buffer and is expected to fail; it only reports how many bytes the user
  // record takes.
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // Read before CloseHandle, which may change the last error.
  const std::error_code err = got ? std::error_code() : last_windows_error();
  CloseHandle(token);
  if (!got) return std::unexpected(err);
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return std::unexpected(last_windows_error());
  }
  // Protected, so that nothing the folder hands down lets anyone else in.
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  LocalFree(sid);
  OwnerOnly made;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made.descriptor_,
                                                            nullptr)) {
    return std::unexpected(last_windows_error());
  }
  // The attributes only borrow the descriptor, which descriptor_ owns; FALSE keeps child processes
  // from inheriting the handle.
  made.attributes_ = {sizeof(SECURITY_ATTRIBUTES), made.descriptor_, FALSE};
  return made;
}

// Leaves null in `other` so that the descriptor is freed once. A pointer got from attributes()
// before the move still points into the old object.
OwnerOnly::OwnerOnly(OwnerOnly&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)), attributes_(other.attributes_) {
  attributes_.lpSecurityDescriptor = descriptor_;
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

std::wstring wide_text(std::string_view utf8) { return text_path(utf8).native(); }

std::string utf8_text(std::wstring_view wide) { return path_text(std::filesystem::path(std::wstring(wide))); }

}  // namespace varnalo::core

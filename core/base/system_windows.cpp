// Windows' error numbers and text conversions for the Windows files.
#include "core/base/system_windows.h"

#include <cerrno>

#include "core/base/path_text.h"

namespace varnalo::core {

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

std::error_code last_windows_error() { return windows_error(GetLastError()); }

std::wstring wide_text(std::string_view utf8) { return text_path(utf8).native(); }

std::string utf8_text(std::wstring_view wide) { return path_text(std::filesystem::path(std::wstring(wide))); }

}  // namespace varnalo::core

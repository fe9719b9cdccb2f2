// Reading and giving a file's access on Windows: its security descriptor.
#include "core/base/file_access.h"

#include <windows.h>
#include <aclapi.h>

#include "core/base/fd.h"
#include "core/base/system_windows.h"

namespace varnalo::core {

namespace {

constexpr SECURITY_INFORMATION kWhoAndWhat =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::expected<FileAccess, std::error_code> access_of_handle(HANDLE h) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD err = GetSecurityInfo(h, SE_FILE_OBJECT, kWhoAndWhat, nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (err != ERROR_SUCCESS) return std::unexpected(windows_error(err));
  const DWORD size = GetSecurityDescriptorLength(descriptor);
  // GetSecurityInfo gives the self-relative form, which may be copied as bytes.
  FileAccess access;
  access.security.assign(static_cast<const std::uint8_t*>(descriptor),
                         static_cast<const std::uint8_t*>(descriptor) + size);
  LocalFree(descriptor);
  return access;
}

}  // namespace

std::expected<FileAccess, std::error_code> access_of(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(long_path(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  auto access = access_of_handle(h);
  CloseHandle(h);
  return access;
}

std::expected<FileAccess, std::error_code> access_of_fd(int fd) { return access_of_handle(handle_of(fd)); }

std::expected<void, std::error_code> keep_access(int fd, const FileAccess& access) {
  if (access.security.empty()) return {};
  auto* descriptor = const_cast<std::uint8_t*>(access.security.data());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return std::unexpected(last_windows_error());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return std::unexpected(last_windows_error());
  // The old file's own entries; what it inherited comes again from the folder, as a
  // replacement by the system hands it on, unless the old file refused inheritance.
  const SECURITY_INFORMATION protection =
      (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const HANDLE h = handle_of(fd);
  DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr, nullptr,
                              present ? dacl : nullptr, nullptr);
  if (err != ERROR_SUCCESS) return std::unexpected(windows_error(err));
  // Owner and group where the process may give them (an administrator restoring another
  // user's files); anyone else keeps their own, as on POSIX.
  PSID owner = nullptr, group = nullptr;
  (void)GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  (void)GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
  if (owner == nullptr && group == nullptr) return {};
  HANDLE owning = ReOpenFile(h, WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (owning == INVALID_HANDLE_VALUE) return {};
  SECURITY_INFORMATION which = 0;
  if (owner != nullptr) which |= OWNER_SECURITY_INFORMATION;
  if (group != nullptr) which |= GROUP_SECURITY_INFORMATION;
  (void)SetSecurityInfo(owning, SE_FILE_OBJECT, which, owner, group, nullptr, nullptr);
  CloseHandle(owning);
  return {};
}

std::expected<void, std::error_code> take_folder_access(int fd) {
  // An empty list of its own that takes what the folder hands down.
  ACL empty{};
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return std::unexpected(last_windows_error());
  const DWORD err = SetSecurityInfo(handle_of(fd), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &empty, nullptr);
  if (err != ERROR_SUCCESS) return std::unexpected(windows_error(err));
  return {};
}

std::expected<mode_t, std::error_code> new_file_mode(const std::filesystem::path&) {
  // A new file's access comes from its folder's inheritable entries, not from bits.
  return static_cast<mode_t>(0666);
}

}  // namespace varnalo::core

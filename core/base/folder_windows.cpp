// The open folder on Windows: a handle on the folder, and every step on a name in it made
// relative to that handle (the NT calls take a root directory), so the folder acted on is
// the folder opened, whatever happens to its name. The lock is a second handle that asks
// for the right to delete the folder and shares it with no one: while it is held no other
// program may rename or remove the folder, and a second run asking the same is refused.
#include "core/base/folder.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/file_io.h"
#include "core/base/system_windows.h"

namespace varnalo::core {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE;

// The NT calls' own options, which winternl.h leaves out.
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kSynchronousIo = 0x00000020;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kOpenForBackup = 0x00004000;
constexpr ULONG kOpenReparsePoint = 0x00200000;
constexpr ULONG kOpen = 1, kCreate = 2, kOverwriteIf = 5;  // dispositions
constexpr int kRenameInformation = 10, kLinkInformation = 11;  // the classes FileRenameInformation, FileLinkInformation
constexpr int kRenameInformationEx = 65;                       // FileRenameInformationEx
constexpr ULONG kRenameReplaceIfExists = 0x1, kRenamePosixSemantics = 0x2;
constexpr DWORD kSupportsPosixUnlinkRename = 0x00000400;  // FILE_SUPPORTS_POSIX_UNLINK_RENAME

std::unexpected<std::error_code> failed() { return std::unexpected(last_windows_error()); }

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

struct At {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  ULONG share = kShareAll;
  ULONG disposition = kOpen;
  ULONG options = 0;
  PSECURITY_DESCRIPTOR security = nullptr;
};

// Opens a name in the folder a handle holds (the folder itself for an empty name).
std::expected<Handle, std::error_code> open_at(HANDLE folder, std::string_view name, const At& how) {
  std::wstring wide = wide_text(name);
  UNICODE_STRING text{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                      static_cast<USHORT>(wide.size() * sizeof(wchar_t)), wide.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, how.security);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&h, how.access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, how.share,
                   how.disposition, how.options | kSynchronousIo | kOpenForBackup, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
  return Handle(h);
}

std::expected<OwnedFd, std::error_code> descriptor(Handle h) {
  const int fd = descriptor_of(h.release());
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  return OwnedFd(fd);
}

// Sets information of a class by number: the headers' enumeration stops short of the
// newer classes.
NTSTATUS set_information(HANDLE file, void* info, std::size_t size, int number) {
  FILE_INFORMATION_CLASS info_class;
  static_assert(sizeof info_class == sizeof number);
  std::memcpy(&info_class, &number, sizeof number);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, info, static_cast<ULONG>(size), info_class);
}

// Names the file a handle holds anew in `folder`: renamed, or given a second name.
std::expected<void, std::error_code> name_anew(HANDLE file, HANDLE folder, std::string_view to, bool replace,
                                               bool link) {
  const std::wstring wide = wide_text(to);
  const std::size_t bytes = wide.size() * sizeof(wchar_t);
  // The same layout for both: a flag, the root directory, the name's length and the name.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, wide.data(), bytes);
  if (replace && !link) {
    // Replacing with POSIX semantics, where the volume has them, also replaces a file that
    // is open (with delete shared), as the old file the run holds is; the flags take the
    // place of the flag byte in the same layout.
    auto* flags = reinterpret_cast<ULONG*>(buffer.data());
    const ULONG plain = *flags;
    *flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    const NTSTATUS ex = set_information(file, info, buffer.size(), kRenameInformationEx);
    if (NT_SUCCESS(ex)) return {};
    const std::error_code err = nt_error(ex);
    if (!(err == std::errc::invalid_argument || err == std::errc::not_supported)) return std::unexpected(err);
    *flags = plain;
  }
  const NTSTATUS status = set_information(file, info, buffer.size(), link ? kLinkInformation : kRenameInformation);
  if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
  return {};
}

// Removes the name a handle opened with DELETE holds: at once where the file system lets
// the name go while others hold the file, else when the last handle closes.
std::expected<void, std::error_code> dispose(HANDLE h) {
  // The headers offer the extended class only to builds for newer Windows than we target.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct {
    DWORD flags;
  } now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(h, kDispositionInfoEx, &now, sizeof now)) return {};
  FILE_DISPOSITION_INFO later{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later)) return failed();
  return {};
}

// A new file's security as its mode says: the owner alone where the mode lets no one else
// in, else what the folder hands down.
std::expected<std::optional<OwnerOnly>, std::error_code> security_for(unsigned mode) {
  if ((mode & 077) != 0) return std::optional<OwnerOnly>();
  auto owner_only = OwnerOnly::make();
  if (!owner_only) return std::unexpected(owner_only.error());
  return std::optional<OwnerOnly>(std::move(*owner_only));
}

std::expected<OwnedFd, std::error_code> create(HANDLE folder, std::string_view name, unsigned mode, ULONG disposition) {
  auto security = security_for(mode);
  if (!security) return std::unexpected(security.error());
  At how{GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, kShareAll, disposition,
         kNonDirectoryFile | kOpenReparsePoint,
         *security ? (*security)->attributes()->lpSecurityDescriptor : nullptr};
  auto h = while_in_use([&] { return open_at(folder, name, how); });
  if (!h) return std::unexpected(h.error());
  return descriptor(std::move(*h));
}

}  // namespace

std::expected<Folder, std::error_code> Folder::adopt(int opened, std::filesystem::path path) {
  OwnedFd fd(opened);
  auto entry = entry_of_fd(fd.get());
  if (!entry) return std::unexpected(entry.error());
  if (entry->kind != Entry::Kind::Folder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  Folder folder;
  folder.fd_ = std::move(fd);
  folder.id_ = entry->id;
  folder.path_ = std::move(path);
  return folder;
}

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  const std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  HANDLE h = CreateFileW(long_path(at).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Searched but not read: held without the right to list it.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(long_path(at).c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return failed();
  auto fd = descriptor(Handle(h));
  if (!fd) return std::unexpected(fd.error());
  return adopt(fd->release(), path);
}

std::expected<Folder, std::error_code> Folder::open_folder(std::string_view name) const {
  auto h = open_at(handle_of(fd_.get()), name, {kFolderAccess, kShareAll, kOpen, kDirectoryFile});
  if (!h && h.error() == std::errc::permission_denied) {
    h = open_at(handle_of(fd_.get()), name, {FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareAll, kOpen, kDirectoryFile});
  }
  if (!h) return std::unexpected(h.error());
  auto fd = descriptor(std::move(*h));
  if (!fd) return std::unexpected(fd.error());
  return adopt(fd->release(), *this / name);
}

std::expected<std::optional<Entry>, std::error_code> Folder::look(std::string_view name, Follow follow) const {
  auto h = open_at(handle_of(fd_.get()), name,
                   {FILE_READ_ATTRIBUTES, kShareAll, kOpen, follow == Follow::Yes ? 0 : kOpenReparsePoint});
  if (!h) {
    if (names_nothing(h.error())) return std::nullopt;
    return std::unexpected(h.error());
  }
  auto fd = descriptor(std::move(*h));
  if (!fd) return std::unexpected(fd.error());
  auto entry = entry_of_fd(fd->get());
  if (!entry) return std::unexpected(entry.error());
  return *entry;
}

std::expected<bool, std::error_code> Folder::stands(std::string_view name) const {
  // Windows' own looks are the file system's answer.
  auto entry = look(name, Follow::No);
  if (!entry) return std::unexpected(entry.error());
  return entry->has_value();
}

std::expected<std::vector<std::string>, std::error_code> Folder::list() const {
  // A handle of its own: a listing moves the position of the one it reads.
  auto h = open_at(handle_of(fd_.get()), "", {FILE_LIST_DIRECTORY, kShareAll, kOpen, kDirectoryFile});
  if (!h) return std::unexpected(h.error());
  std::vector<std::string> names;
  std::vector<unsigned char> buffer(64 * 1024);
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(h->get(), first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return failed();
    }
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view n(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") names.push_back(utf8_text(n));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, std::error_code> Folder::make_folder(std::string_view name) const {
  auto h = open_at(handle_of(fd_.get()), name, {FILE_LIST_DIRECTORY, kShareAll, kCreate, kDirectoryFile});
  if (!h) return std::unexpected(h.error());
  return {};
}

std::expected<void, std::error_code> Folder::remove_folder(std::string_view name) const {
  auto h = while_in_use([&] {
    return open_at(handle_of(fd_.get()), name, {DELETE, kShareAll, kOpen, kDirectoryFile | kOpenReparsePoint});
  });
  if (!h) return std::unexpected(h.error());
  return dispose(h->get());
}

std::expected<OwnedFd, std::error_code> Folder::create_file(std::string_view name, unsigned mode) const {
  return create(handle_of(fd_.get()), name, mode, kCreate);
}

std::expected<OwnedFd, std::error_code> Folder::create_or_empty(std::string_view name, unsigned mode) const {
  // Never through a link: a link there is refused as O_NOFOLLOW refuses it.
  auto there = look(name, Follow::No);
  if (!there) return std::unexpected(there.error());
  if (*there && (*there)->kind == Entry::Kind::Link) {
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  return create(handle_of(fd_.get()), name, mode, kOverwriteIf);
}

std::expected<OwnedFd, std::error_code> Folder::open_file(std::string_view name, FollowLinks follow) const {
  auto h = while_in_use([&] {
    return open_at(handle_of(fd_.get()), name,
                   {GENERIC_READ, kShareAll, kOpen, kNonDirectoryFile | (follow == FollowLinks::No ? kOpenReparsePoint : 0)});
  });
  if (!h) return std::unexpected(h.error());
  auto fd = descriptor(std::move(*h));
  if (!fd) return fd;
  if (auto checked = check_regular_file(*fd); !checked) return std::unexpected(checked.error());
  return fd;
}

std::expected<OwnedFd, std::error_code> Folder::pin(std::string_view name) const {
  auto h = open_at(handle_of(fd_.get()), name, {FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, kOpen, kOpenReparsePoint});
  if (!h) return std::unexpected(h.error());
  return descriptor(std::move(*h));
}

namespace {

// Moves `from` to `to` in the folder. A file at `to` that another program holds open
// refuses to be replaced (access denied): waited for, then said to be in use.
std::expected<void, std::error_code> move_in(HANDLE folder, std::string_view from, std::string_view to, bool replace) {
  return while_in_use([&]() -> std::expected<void, std::error_code> {
    auto h = open_at(folder, from, {DELETE, kShareAll, kOpen, kOpenReparsePoint});
    if (!h) return std::unexpected(h.error());
    auto moved = name_anew(h->get(), folder, to, replace, /*link=*/false);
    if (moved || moved.error() != std::errc::permission_denied || !replace) return moved;
    // Whether the file at `to` is held by another program, or the name is just not ours.
    auto target = open_at(folder, to, {DELETE, kShareAll, kOpen, kOpenReparsePoint});
    if (!target && held_by_another(target.error())) return std::unexpected(target.error());
    return moved;
  });
}

}  // namespace

std::expected<void, std::error_code> Folder::rename(std::string_view from, std::string_view to) const {
  return move_in(handle_of(fd_.get()), from, to, /*replace=*/true);
}

std::expected<void, std::error_code> Folder::rename_noreplace(std::string_view from, std::string_view to) const {
  return move_in(handle_of(fd_.get()), from, to, /*replace=*/false);
}

std::expected<void, std::error_code> Folder::link(std::string_view from, std::string_view to) const {
  auto h = open_at(handle_of(fd_.get()), from, {FILE_READ_ATTRIBUTES, kShareAll, kOpen, kNonDirectoryFile | kOpenReparsePoint});
  if (!h) return std::unexpected(h.error());
  return name_anew(h->get(), handle_of(fd_.get()), to, /*replace=*/false, /*link=*/true);
}

std::expected<void, std::error_code> Folder::remove(std::string_view name) const {
  auto h = while_in_use([&] {
    return open_at(handle_of(fd_.get()), name, {DELETE, kShareAll, kOpen, kNonDirectoryFile | kOpenReparsePoint});
  });
  if (!h) return std::unexpected(h.error());
  return dispose(h->get());
}

std::expected<Folder::Lock, std::error_code> Folder::lock() const {
  if (lock_.valid()) return Lock::Held;
  auto h = open_at(handle_of(fd_.get()), "",
                   {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpen, kDirectoryFile});
  if (!h) {
    if (held_by_another(h.error())) return Lock::Busy;
    // A share that lets no one delete the folder this way can't be locked by it.
    if (h.error() == std::errc::permission_denied || h.error() == std::errc::not_supported) return Lock::NotOffered;
    return std::unexpected(h.error());
  }
  auto fd = descriptor(std::move(*h));
  if (!fd) return std::unexpected(fd.error());
  lock_ = std::move(*fd);
  return Lock::Held;
}

void Folder::unlock() const { lock_.reset(); }

bool Folder::replaces_open_files() const {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(handle_of(fd_.get()), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return false;
  }
  return (flags & kSupportsPosixUnlinkRename) != 0;
}

void Folder::sync() const {
  // The folder's entries reach the disk with the journal; a folder handle can't be flushed.
}

}  // namespace varnalo::core

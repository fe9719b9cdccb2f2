// The export's file-system layer on Windows: a new file is made with a security of the
// owner's alone, and given what it keeps or what its folder hands down as it opens up.
#include "core/export/fs_ops.h"

#include <windows.h>

#include <string>
#include <utility>

#include "core/base/file_access.h"

namespace varnalo::core::export_::fs {

std::expected<FileHold, std::error_code> FileHold::create(SharedFolder folder, std::string name) {
  // Owner-only in the creating call itself, as on POSIX.
  auto made = folder->create_file(name, 0600);
  if (!made) return std::unexpected(made.error());
  OwnedFd file = std::move(*made);
  auto entry = core::entry_of_fd(file.get());
  if (!entry) {
    const std::error_code err = entry.error();
    file.reset();
    (void)folder->remove(name);  // ours: just created exclusively
    return std::unexpected(err);
  }
  return FileHold(std::move(file), entry->id, std::move(folder), std::move(name), 0666, /*owner_only=*/true);
}

std::expected<void, std::error_code> FileHold::open_up(const std::optional<FileAccess>& replaced) const {
  if (fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (replaced) return core::keep_access(fd(), *replaced);
  auto taken = core::take_folder_access(fd());
  // A file system that keeps no security (FAT) has nothing to change.
  if (!taken && taken.error() == std::error_code(ERROR_NOT_SUPPORTED, std::system_category())) return {};
  return taken;
}

void OutFile::start_writeback() {
  // The system writes back by itself; the closing flush waits for what is left.
}

std::expected<std::optional<PinnedFile>, std::error_code> pin_regular_file(const Folder& folder,
                                                                          std::string_view name) {
  auto pinned = folder.pin(name);
  if (!pinned) {
    if (core::names_nothing(pinned.error())) return std::nullopt;
    return std::unexpected(pinned.error());
  }
  OwnedFd pin = std::move(*pinned);
  auto entry = core::entry_of_fd(pin.get());
  if (!entry) return std::unexpected(entry.error());
  if (entry->kind != Entry::Kind::RegularFile) return std::nullopt;
  std::expected<FileAccess, std::error_code> access = core::access_of_fd(pin.get());
  return PinnedFile{RegularFile{entry->id, std::move(access)}, std::move(pin)};
}

}  // namespace varnalo::core::export_::fs

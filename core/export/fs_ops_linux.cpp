// The export's file-system layer on Linux (sync_file_range; /proc/self/fd for what an
// O_PATH descriptor holds).
#include "core/export/fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "core/base/sys_calls_posix.h"

namespace varnalo::core::export_::fs {

namespace {

std::unexpected<std::error_code> fail() { return std::unexpected(last_error()); }

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The name by which the kernel reaches what a descriptor holds, whatever its own names
// stand for meanwhile; empty without /proc (a chroot, some containers).
std::filesystem::path held_name(int fd) {
  std::filesystem::path name = "/proc/self/fd/" + std::to_string(fd);
  struct stat st {};
  if (::stat("/proc/self/fd", &st) != 0) return {};
  return name;
}

// The ACL calls take a path: the held one where /proc serves, else the name.
template <typename Ask>
auto through_held(int fd, const std::filesystem::path& name, Ask ask) {
  const std::filesystem::path held = held_name(fd);
  if (!held.empty()) {
    auto answer = ask(held);
    if (answer || answer.error() != std::errc::no_such_file_or_directory) return answer;
  }
  return ask(name);
}

}  // namespace

std::expected<FileHold, std::error_code> FileHold::create(SharedFolder folder, std::string name) {
  // Owner-only in the creating call itself: a reader who opened the file before a later
  // change of its bits would keep reading it.
  auto made = folder->create_file(name, S_IRUSR | S_IWUSR);
  if (!made) return std::unexpected(made.error());
  OwnedFd file = std::move(*made);
  const auto undo = [&](std::error_code err) {
    file.reset();
    (void)folder->remove(name);  // ours: just created exclusively
    return std::unexpected(err);
  };
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return undo(last_error());
  const std::expected<mode_t, std::error_code> fresh = through_held(
      folder->fd(), folder->path(), [](const std::filesystem::path& p) { return core::new_file_mode(p); });
  if (!fresh) return undo(fresh.error());
  // FAT and some shares give every file the mount's bits, whatever the creating call asks.
  const bool owner_only = (st.st_mode & 077) == 0;
  return FileHold(std::move(file), id_of(st), std::move(folder), std::move(name), *fresh, owner_only);
}

namespace {

// How a file system says it won't change a file's permission bits (FAT without "quiet",
// some network shares).
bool bits_refused(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

std::expected<void, std::error_code> FileHold::open_up(const std::optional<FileAccess>& replaced) const {
  if (fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (replaced) return core::keep_access(fd(), *replaced);
  if (!owner_only_) return {};
  if (sys_calls().fchmod(fd(), fresh_mode_) != 0 && !bits_refused(errno)) return fail();
  return {};
}

void OutFile::start_writeback() {
  // Each request is a round of I/O submission, costly on a virtual disk: hand over a
  // few megabytes at a time.
  constexpr uint64_t kWritebackChunk = 4u << 20;
  const uint64_t handed_over = written_ - buffer_.size();
  if (!fd_.valid() || handed_over < writeback_from_ + kWritebackChunk) return;
  (void)::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                          static_cast<off_t>(handed_over - writeback_from_), SYNC_FILE_RANGE_WRITE);
  writeback_from_ = handed_over;
}

std::expected<std::optional<PinnedFile>, std::error_code> pin_regular_file(const Folder& folder,
                                                                          std::string_view name) {
  auto pinned = folder.pin(name);
  if (!pinned) {
    if (core::names_nothing(pinned.error())) return std::nullopt;
    return std::unexpected(pinned.error());
  }
  OwnedFd pin = std::move(*pinned);
  struct stat st {};
  if (::fstat(pin.get(), &st) != 0) return fail();
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // An O_PATH descriptor has no extended attributes to read; its /proc name leads to the
  // pinned file itself, whatever its name stands for meanwhile. Without /proc, the name.
  std::expected<FileAccess, std::error_code> access = through_held(
      pin.get(), folder / name, [&](const std::filesystem::path& p) { return core::access_of(st, p); });
  return PinnedFile{RegularFile{id_of(st), std::move(access)}, std::move(pin)};
}

}  // namespace varnalo::core::export_::fs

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

class CutShortCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "varnalo.cut-short"; }
  std::string message(int) const override {
    return "the file system kept fewer bytes than were written to it (is the disk full?)";
  }
};

}  // namespace

std::error_code write_cut_short() {
  static const CutShortCategory category;
  return {1, category};
}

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

std::expected<FileHold, std::error_code> FileHold::create(const std::filesystem::path& path) {
  auto folder = Folder::open(path.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return create(std::make_shared<const Folder>(std::move(*folder)), path.filename().native());
}

std::expected<bool, std::error_code> FileHold::named() const {
  if (fd() < 0) return false;
  return folder_->names(name_, id_);
}

std::expected<OwnedFd, std::error_code> FileHold::reopen() const {
  if (fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto opened = folder_->open_file(name_, FollowLinks::No);
  if (!opened) return std::unexpected(opened.error());
  const std::optional<FileId> got = id_of_fd(opened->get());
  if (!got) return std::unexpected(last_error());
  // Another program's file at the name is none of ours to read.
  if (*got != id_) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::move(*opened);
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

std::expected<OutFile, std::error_code> OutFile::open(NewFile file) {
  bool made_here = false;
  if (const auto* at = std::get_if<std::filesystem::path>(&file)) {
    auto made = FileHold::create(*at);
    if (!made) return std::unexpected(made.error());
    file = std::move(*made);
    made_here = true;
  }
  FileHold& hold = std::get<FileHold>(file);
  if (hold.fd() < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // A descriptor of its own, closed once written; the hold stays open until the commit.
  OwnedFd out(::fcntl(hold.fd(), F_DUPFD_CLOEXEC, 0));
  if (!out.valid()) {
    std::error_code err = last_error();
    if (made_here) (void)hold.folder()->remove(hold.name());  // ours: just created
    return std::unexpected(err);
  }
  return OutFile(std::move(out), std::move(hold));
}

std::expected<void, std::error_code> OutFile::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kBufferSize) {
      if (auto r = write_all(fd_.get(), bytes.data(), bytes.size()); !r) return failed(r.error());
      written_ += bytes.size();
      handed_ = std::max(handed_, written_);
      return {};
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  written_ += bytes.size();
  return {};
}

std::expected<void, std::error_code> OutFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_.get(), buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!r) return failed(r.error());
  handed_ = std::max(handed_, written_);
  return {};
}

std::expected<void, std::error_code> OutFile::write_at(uint64_t offset,
                                                       std::span<const uint8_t> bytes) {
  if (auto r = flush(); !r) return r;
  if (auto r = write_all_at(fd_.get(), bytes.data(), bytes.size(), offset); !r) return failed(r.error());
  handed_ = std::max(handed_, offset + bytes.size());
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

std::unexpected<std::error_code> OutFile::failed(std::error_code err) const {
  // The disk's own answer says it all.
  if (err == std::errc::no_space_on_device) return std::unexpected(err);
  struct stat st {};
  if (sys_calls().fstat(fd_.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < handed_) {
    return std::unexpected(write_cut_short());
  }
  return std::unexpected(err);
}

std::expected<void, std::error_code> OutFile::check_kept() {
  if (!fd_.valid()) return {};  // closed: asked then
  if (auto r = flush(); !r) return r;
  if (auto r = sync_file(fd_.get()); !r) return failed(r.error());
  // What reached the disk, asked once all of it has: a share that answered every write
  // may still have kept less of it.
  struct stat st {};
  if (sys_calls().fstat(fd_.get(), &st) != 0) return fail();
  if (static_cast<uint64_t>(st.st_size) < handed_) return std::unexpected(write_cut_short());
  return {};
}

std::expected<void, std::error_code> OutFile::sync_and_close() {
  if (auto r = check_kept(); !r) return r;
  if (auto r = fd_.close(); !r) return failed(r.error());
  return {};
}

std::expected<void, std::error_code> move_replace(const Folder& folder, std::string_view from, std::string_view to) {
  return folder.rename(from, to);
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

std::expected<bool, std::error_code> remove_entry(const Folder& folder, std::string_view name) {
  auto removed = folder.remove(name);
  if (removed) return true;
  if (removed.error() == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(removed.error());
}

bool remove_file_if(const Folder& folder, std::string_view name, FileId file) noexcept {
  auto standing = folder.look(name, Follow::No);
  if (!standing) return false;  // can't tell: it may still be there
  if (!*standing || (*standing)->id != file) return true;
  auto removed = folder.remove(name);
  return removed || removed.error() == std::errc::no_such_file_or_directory;
}

namespace {

// Whether everything in the folder is a file FUSE keeps under a hidden name while it is
// open; false where it can't be read.
bool only_fuse_hidden(const Folder& folder) noexcept {
  auto names = folder.list();
  if (!names || names->empty()) return false;
  for (const std::string& name : *names) {
    if (!name.starts_with(".fuse_hidden")) return false;
  }
  return true;
}

}  // namespace

void remove_empty_dir(const Folder& parent, std::string_view name, FileId made) noexcept {
  // The driver takes a close in within milliseconds; a second is plenty on a loaded machine.
  constexpr int kTries = 100;
  auto standing = parent.look(name, Follow::No);
  if (!standing || !*standing || (*standing)->id != made) return;  // another's, or gone
  for (int tried = 0;; ++tried) {
    auto removed = parent.remove_folder(name);
    if (removed || (removed.error() != std::errc::directory_not_empty && removed.error() != std::errc::file_exists)) {
      return;
    }
    if (tried == kTries) return;
    auto folder = parent.open_folder(name);
    if (!folder || folder->id() != made || !only_fuse_hidden(*folder)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace varnalo::core::export_::fs

// The file-system layer of the export: buffered output files created exclusively,
// moves that replace or refuse to replace, second names, folder locks, folder creation
// and removal. The calls that write, sync, close, lock, move, link, make or change
// permission bits go through the system-call seam (core/base/sys_calls.h), which tests
// swap to inject failures.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/fd.h"
#include "core/base/replace_file.h"
#include "core/base/sys_calls.h"

namespace varnalo::core::export_::fs {

using core::Entry;
using core::FileId;
using core::find_no_follow;
using core::Follow;
using core::look_up;
using core::names_file;
using core::LookupError;

// A descriptor kept open on a file this run made, until the file is under its final
// name: while it is open the file's inode can't be freed and given to another file, so
// comparing it with what a name stands for tells whether the name still names our file.
class FileHold {
 public:
  FileHold() = default;

  // Creates a new file for writing, exclusively and never through a link: whatever stands
  // under the name (a stranger's file, a planted link) makes it fail with EEXIST and stays
  // untouched. The file is the owner's alone from its creation until open_up; where the
  // file system keeps no permission bits it stays as the mount makes it.
  static std::expected<FileHold, std::error_code> create(const std::filesystem::path& path);

  int fd() const { return fd_ ? fd_->get() : -1; }
  FileId id() const { return id_; }
  // Whether the path, a final link not followed, names the held file.
  std::expected<bool, LookupError> named_by(const std::filesystem::path& path) const;
  // A share of the held descriptor, which keeps the file's identity from being reused
  // while it lives, however long the hold itself does; it costs no descriptor of its own.
  std::shared_ptr<const OwnedFd> pin() const { return fd_; }
  // Gives the file, just before it takes its final name, the access of the file it
  // replaces (keep_access), or with none the mode a new file gets in its folder. A file
  // system that refuses to change the bits of a new file leaves it owner-only.
  std::expected<void, std::error_code> open_up(const std::optional<FileAccess>& replaced) const;

 private:
  FileHold(OwnedFd fd, FileId id, mode_t fresh_mode, bool owner_only)
      : fd_(std::make_shared<const OwnedFd>(std::move(fd))), id_(id), fresh_mode_(fresh_mode),
        owner_only_(owner_only) {}

  std::shared_ptr<const OwnedFd> fd_;
  FileId id_;
  mode_t fresh_mode_ = 0;    // what a new file in its folder gets (new_file_mode)
  bool owner_only_ = false;  // the file system kept the owner-only bits it was made with
};

// The file a writer fills: one it creates now at a path (FileHold::create), or one made
// before it (an export makes all its temporary files before it writes any).
using NewFile = std::variant<std::filesystem::path, FileHold>;
// Where the file is to be created; empty for one made before.
inline std::filesystem::path path_to_create(const NewFile& file) {
  const auto* path = std::get_if<std::filesystem::path>(&file);
  return path != nullptr ? *path : std::filesystem::path();
}

// A new file written through an 8192-byte buffer.
class OutFile {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Creates the file (FileHold::create) or writes into the one made before.
  static std::expected<OutFile, std::error_code> open(NewFile file);

  std::expected<void, std::error_code> write(std::span<const uint8_t> bytes);
  // Writes what is buffered.
  std::expected<void, std::error_code> flush();
  // Flushes, then overwrites bytes at an absolute offset (the header patches).
  std::expected<void, std::error_code> write_at(uint64_t offset,
                                                std::span<const uint8_t> bytes);
  // Asks the system to start writing to the disk what has reached it so far, without
  // waiting, so the closing sync finds little left to do. Only a hint: a refusal is
  // ignored, since the closing sync reports real failures.
  void start_writeback();
  // Flushes, syncs to stable storage and closes; the file is unusable afterwards.
  std::expected<void, std::error_code> sync_and_close();

  // Bytes handed to write() so far (the file's length unless write_at went beyond it).
  uint64_t written() const { return written_; }
  // The hold on the file, also valid after it is closed; taken once.
  FileHold take_hold() { return std::move(hold_); }

 private:
  OutFile(OwnedFd fd, FileHold hold) : fd_(std::move(fd)), hold_(std::move(hold)) {
    buffer_.reserve(kBufferSize);
  }

  OwnedFd fd_;
  FileHold hold_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  uint64_t writeback_from_ = 0;  // where the next start_writeback begins
};

using core::move_noreplace;
// Moves from onto to, replacing a file or link standing there in one step.
std::expected<void, std::error_code> move_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);
// Gives the file at `from` (a final link not followed) the second name `to`; never
// replaces an entry at `to` (EEXIST then). A link the file system shows as another file is
// taken back, and the answer is that links are not offered (core::link_second_name).
using core::link_second_name;
using core::links_not_offered;

// A regular file as a lookup found it: which file it is, and its permission bits, owner,
// group and ACL, or why its ACL could not be read.
struct RegularFile {
  FileId id;
  std::expected<FileAccess, std::error_code> access;
};
// A regular file with a descriptor held open on it, so that its identity can't be given to
// another file while the descriptor lives (the file may still be removed from its name).
struct PinnedFile {
  RegularFile file;
  OwnedFd pin;
};
// The regular file a path names, a final link not followed, pinned; absent when nothing
// stands there (core::names_nothing) or what stands there is no regular file. Any other
// failure (a full descriptor table, EACCES, EIO) is an error, as for look_up. The open
// goes through the system-call seam.
std::expected<std::optional<PinnedFile>, LookupError> pin_regular_file(
    const std::filesystem::path& path);

// Which folder a lock is taken on: the file a look at its listed spelling (listed_spelling)
// finds, and that spelling. Where a file system numbers spellings rather than files, one
// folder keeps its number under one spelling while it is held open, and another folder
// made at that name later gets another.
struct FolderKey {
  FileId id;
  std::filesystem::path spelling;
  // One folder: the same file, each looked at under its listed spelling.
  bool same_folder(const FolderKey& other) const { return id == other.id; }
};

// The key of the folder that stands at a name now; absent where nothing stands there. A
// spelling that can't be told (listed_spelling) is a failed look, as any other.
std::expected<std::optional<FolderKey>, LookupError> folder_key(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on a folder's own descriptor, held until the object
// is destroyed. It leaves nothing in the folder, and the kernel drops it when the
// process ends, however it ends. The folder is opened under the spelling its parent's
// listing holds (listed_spelling): where each spelling of a name is a file of its own to
// the kernel (FUSE), a lock taken under one spelling would not stop a run that took
// another. The open, the look and the lock go through the system-call seam.
class FolderLock {
 public:
  enum class Outcome { Held, Busy, NotOffered };

  // Busy when another open descriptor holds the lock; NotOffered when the file system
  // keeps no such locks (some network shares) or the folder may not be read. Fails when
  // the folder can't be opened otherwise, or its listed spelling can't be told.
  static std::expected<FolderLock, std::error_code> take(const std::filesystem::path& folder);

  Outcome outcome() const { return outcome_; }
  FileId folder() const { return key_.id; }
  // The folder as it was opened.
  const FolderKey& key() const { return key_; }

 private:
  FolderLock(OwnedFd fd, FileId id, std::filesystem::path spelling, Outcome outcome)
      : fd_(std::move(fd)), key_{id, std::move(spelling)}, outcome_(outcome) {}

  // Closing it releases the lock.
  OwnedFd fd_;
  FolderKey key_;
  Outcome outcome_ = Outcome::NotOffered;
};

// Creates one folder: true when this call created it, false when it already existed.
std::expected<bool, std::error_code> make_dir(const std::filesystem::path& path);

// Removes the entry at a path, a final link not followed: true when one stood there,
// false when nothing did.
std::expected<bool, std::error_code> remove_entry(const std::filesystem::path& path);
// Removes the name only while it names that file: a name another program has put its own
// file under since stays. False when the name still names the file, its removal refused.
bool remove_file_if(const std::filesystem::path& path, FileId file) noexcept;
// Removes an empty folder; never recursive. Through FUSE a file removed while open stays
// listed under a .fuse_hidden name until the driver has taken in its last close, which
// the kernel need not wait for: a folder holding only such names is tried again for a
// moment.
void remove_empty_dir(const std::filesystem::path& path) noexcept;

}  // namespace varnalo::core::export_::fs

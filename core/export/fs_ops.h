// The file-system layer of the export: buffered output files created exclusively,
// moves that replace or refuse to replace, second names and removals, each a step in an
// open folder (core/base/folder.h), whatever has happened to its name. The calls that
// write, sync, close, lock, move, link, make or change permission bits go through the
// platform's system-call seam, which tests swap to inject failures.
#pragma once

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
#include "core/base/folder.h"
#include "core/base/replace_file.h"

namespace varnalo::core::export_::fs {

using core::Entry;
using core::FileId;
using core::Folder;
using core::Follow;
using core::look_up;
using core::LookupError;

// An open folder shared by every step made in it, and the files made there.
using SharedFolder = std::shared_ptr<const Folder>;

// A descriptor kept open on a file this run made in an open folder, until the file is
// under its final name: while it is open the file's inode can't be freed and given to
// another file, so comparing it with what a name stands for tells whether the name still
// names our file.
class FileHold {
 public:
  FileHold() = default;

  // Creates a new file for writing at a name in the folder, exclusively and never through
  // a link: whatever stands under the name (a stranger's file, a planted link) makes it
  // fail with EEXIST and stays untouched. The file is the owner's alone from its creation
  // until open_up; where the file system keeps no permission bits it stays as the mount
  // makes it.
  static std::expected<FileHold, std::error_code> create(SharedFolder folder, std::string name);
  // The same in the folder a path's parent names.
  static std::expected<FileHold, std::error_code> create(const std::filesystem::path& path);

  int fd() const { return fd_ ? fd_->get() : -1; }
  FileId id() const { return id_; }
  const SharedFolder& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // Whether its name in its folder, a final link not followed, names the held file.
  std::expected<bool, std::error_code> named() const;
  // Opens the file for reading, by its name in its folder: a descriptor of its own, with
  // its own position. Fails where the name no longer names the held file.
  std::expected<OwnedFd, std::error_code> reopen() const;
  // A share of the held descriptor, which keeps the file's identity from being reused
  // while it lives, however long the hold itself does; it costs no descriptor of its own.
  std::shared_ptr<const OwnedFd> pin() const { return fd_; }
  // Gives the file, just before it takes its final name, the access of the file it
  // replaces (keep_access), or with none the mode a new file gets in its folder. A file
  // system that refuses to change the bits of a new file leaves it owner-only.
  std::expected<void, std::error_code> open_up(const std::optional<FileAccess>& replaced) const;

 private:
  FileHold(OwnedFd fd, FileId id, SharedFolder folder, std::string name, mode_t fresh_mode, bool owner_only)
      : fd_(std::make_shared<const OwnedFd>(std::move(fd))), id_(id), folder_(std::move(folder)),
        name_(std::move(name)), fresh_mode_(fresh_mode), owner_only_(owner_only) {}

  std::shared_ptr<const OwnedFd> fd_;
  FileId id_;
  SharedFolder folder_;
  std::string name_;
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
  // Flushes and syncs to stable storage, then asks whether the file holds every byte
  // written to it: one that holds fewer (a file system that cut a write short without
  // saying so) is a failure (write_cut_short). A failed sync is never asked again: the
  // file is unusable afterwards.
  std::expected<void, std::error_code> check_kept();
  // check_kept, then closes; the file is unusable afterwards.
  std::expected<void, std::error_code> sync_and_close();

  // Bytes handed to write() so far (the file's length unless write_at went beyond it).
  uint64_t written() const { return written_; }
  const FileHold& hold() const { return hold_; }
  // The hold on the file, also valid after it is closed; taken once.
  FileHold take_hold() { return std::move(hold_); }

 private:
  OutFile(OwnedFd fd, FileHold hold) : fd_(std::move(fd)), hold_(std::move(hold)) {
    buffer_.reserve(kBufferSize);
  }

  // A write step's failure; where the file now holds fewer bytes than were handed to it
  // (a share answers the writes it could not keep at a later step, as an I/O error), the
  // write was cut short.
  std::unexpected<std::error_code> failed(std::error_code err) const;

  OwnedFd fd_;
  FileHold hold_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  uint64_t handed_ = 0;          // the furthest byte handed to the file system, write_at included
  uint64_t writeback_from_ = 0;  // where the next start_writeback begins
};

// What a file that holds fewer bytes than were written to it fails with.
std::error_code write_cut_short();

// Moves `from` to `to` in the folder, never replacing an entry at `to` (EEXIST then)
// (core::move_noreplace).
using core::move_noreplace;
// Moves `from` onto `to` in the folder, replacing a file or link standing there in one step.
std::expected<void, std::error_code> move_replace(const Folder& folder, std::string_view from, std::string_view to);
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
// The regular file at a name in the folder, a final link not followed, pinned; absent when
// nothing stands there (core::names_nothing) or what stands there is no regular file. Any
// other failure (a full descriptor table, EACCES, EIO) is an error. The open goes through
// the system-call seam.
std::expected<std::optional<PinnedFile>, std::error_code> pin_regular_file(const Folder& folder,
                                                                          std::string_view name);

// Removes the entry at a name in the folder, a final link not followed: true when one
// stood there, false when nothing did.
std::expected<bool, std::error_code> remove_entry(const Folder& folder, std::string_view name);
// Removes the name only while it names that file: a name another program has put its own
// file under since stays. False when the name still names the file, its removal refused,
// or what it names can't be told.
bool remove_file_if(const Folder& folder, std::string_view name, FileId file) noexcept;
// Removes the empty folder at a name in `parent` while it is the folder `made`; never
// recursive. Through FUSE a file removed while open stays listed under a .fuse_hidden name
// until the driver has taken in its last close, which the kernel need not wait for: a
// folder holding only such names is tried again for a moment.
void remove_empty_dir(const Folder& parent, std::string_view name, FileId made) noexcept;

}  // namespace varnalo::core::export_::fs

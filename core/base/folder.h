// A folder held open, and every step on a name in it made relative to the open folder:
// the folder acted on is the folder opened, whatever happens to its name meanwhile (moved
// away, removed, another made in its place). The calls go through the system-call seam.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/fd.h"
#include "core/base/file_io.h"
#include "core/base/path_text.h"

namespace varnalo::core {

class Folder {
 public:
  Folder() = default;

  // Opens the folder a path names, links followed; anything else fails (ENOTDIR). A
  // folder that may be searched but not read is held all the same: it lists nothing
  // (EACCES) and takes no lock (NotOffered).
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);

  bool valid() const { return fd_.valid(); }
  // The path it was opened by, or its parent's path and the name it was opened by: what
  // messages name it by.
  const std::filesystem::path& path() const { return path_; }
  // Which folder it is, from its own descriptor.
  FileId id() const { return id_; }
  // A name in it, as messages name it.
  std::filesystem::path operator/(std::string_view name) const { return path_ / text_path(name); }

  // What stands at a name in it: an entry, nothing (names_nothing), or why it can't be told.
  std::expected<std::optional<Entry>, std::error_code> look(std::string_view name, Follow follow) const;
  // Whether the name, a final link not followed, names that file.
  std::expected<bool, std::error_code> names(std::string_view name, FileId file) const;
  // The names it lists, sorted; "." and ".." left out.
  std::expected<std::vector<std::string>, std::error_code> list() const;
  // Whether anything stands at a name, asked past the caches of looks: a FUSE share
  // (sshfs) answers a look from what it heard of that spelling seconds before, so a
  // regular file or folder a look finds is opened too, which asks the file system itself
  // (and tells the share's cache). Nothing else is opened: an open may act on a device.
  std::expected<bool, std::error_code> stands(std::string_view name) const;

  // Opens the folder at a name in it, links followed.
  std::expected<Folder, std::error_code> open_folder(std::string_view name) const;
  // The steps that make a name (make_folder, create_file, rename_noreplace, link) fail
  // with EEXIST only where something stands there: where the file system says so of a
  // name that opens nothing, the step is taken again for a while, as such a share's
  // caches let go; where it keeps saying so, the step fails with EPERM (sshfs says a
  // folder its server refused to make is there).

  // Makes a folder at a name in it (EEXIST where anything stands there).
  std::expected<void, std::error_code> make_folder(std::string_view name) const;
  // Removes the empty folder at a name in it.
  std::expected<void, std::error_code> remove_folder(std::string_view name) const;

  // Creates a new regular file for reading and writing with `mode` (the umask applies),
  // exclusively and never through a link: whatever stands at the name makes it fail with
  // EEXIST and stays untouched.
  std::expected<OwnedFd, std::error_code> create_file(std::string_view name, unsigned mode) const;
  // Opens the regular file at a name for writing, emptied, or creates it with `mode`
  // where nothing stands there; never through a link.
  std::expected<OwnedFd, std::error_code> create_or_empty(std::string_view name, unsigned mode) const;
  // Opens the regular file at a name for reading (open_regular_file's refusals).
  std::expected<OwnedFd, std::error_code> open_file(std::string_view name, FollowLinks follow) const;
  // A descriptor on what stands at a name (a final link as itself) that reads and writes
  // nothing: it only keeps the file's identity from going to another file while it lives.
  std::expected<OwnedFd, std::error_code> pin(std::string_view name) const;

  // Moves `from` to `to` in this folder, replacing what stands at `to` in one step.
  std::expected<void, std::error_code> rename(std::string_view from, std::string_view to) const;
  // The same, but failing with EEXIST where anything stands at `to`; a file system that
  // has no such rename answers as flag_not_offered tells.
  std::expected<void, std::error_code> rename_noreplace(std::string_view from, std::string_view to) const;
  // Whether rename() may replace a file that is open (as the old files a run replaces are,
  // held by it): on POSIX always; on Windows only where the volume offers POSIX semantics
  // (NTFS on Windows 10), for a file open anywhere refuses to be replaced otherwise.
  bool replaces_open_files() const;
  // Gives the file at `from` (a final link not followed) the second name `to` (EEXIST
  // where anything stands there).
  std::expected<void, std::error_code> link(std::string_view from, std::string_view to) const;
  // Removes the name (no folder).
  std::expected<void, std::error_code> remove(std::string_view name) const;

  // Takes an exclusive advisory lock on the folder itself, without waiting, held until
  // this closes: it leaves nothing in the folder, and the kernel drops it when the process
  // ends, however it ends.
  enum class Lock { Held, Busy, NotOffered };
  std::expected<Lock, std::error_code> lock() const;
  // Lets the lock go before the folder closes: where the lock keeps the folder from being
  // removed (Windows), its maker must let go to remove it.
  void unlock() const;

  // Flushes the folder's entries to stable storage (best effort).
  void sync() const;

  // The default ACL of the folder and the file access helpers read through this.
  int fd() const { return fd_.get(); }

 private:
  // The folder an open descriptor holds, checked to be one.
  static std::expected<Folder, std::error_code> adopt(int fd, std::filesystem::path path);

  OwnedFd fd_;
  FileId id_;
  std::filesystem::path path_;
  // Where a platform locks a folder by a handle of its own (Windows), that handle.
  mutable OwnedFd lock_;
};

// How a file system (or an old kernel) says it has no rename that refuses to replace.
bool flag_not_offered(const std::error_code& err);

// Steps on one name given by its path, made in its folder (the current one for a bare
// name): the name removed (never a folder), the folder there removed where empty, and
// the name moved to another in the same folder, replacing what stands there (EXDEV
// where their folders differ).
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);
std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& path);
std::expected<void, std::error_code> rename_in_folder(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace varnalo::core

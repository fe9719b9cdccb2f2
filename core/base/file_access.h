// The access of a file (on POSIX its permission bits, owner, group and ACL; on Windows its
// security descriptor): read from one file, given to the file that replaces it, and the
// bits a new file gets in a folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
namespace varnalo::core {
// Who may do what with the file: its security descriptor (owner, group and DACL), in the
// self-relative form the system gives it.
struct FileAccess {
  std::vector<std::uint8_t> security;
};

// The access of the file an open descriptor holds.
std::expected<FileAccess, std::error_code> access_of_fd(int fd);
// Drops what an open file was made with and gives it what its folder hands down to a new
// file.
std::expected<void, std::error_code> take_folder_access(int fd);
}  // namespace varnalo::core
#else
#include <sys/stat.h>

#include "core/base/acl_posix.h"

namespace varnalo::core {
// Permission bits, owner and ACL that the new file takes over from the one it replaces.
struct FileAccess {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // The access ACL; empty where the file has none beyond its permission bits, or its file
  // system keeps no ACLs.
  Acl acl;
};

// The access of the file `st` describes, its ACL read through `path`, which names that
// same file (links followed). Fails only when the ACL can't be read on a file system that
// keeps ACLs.
std::expected<FileAccess, std::error_code> access_of(const struct stat& st, const std::filesystem::path& path);
}  // namespace varnalo::core
#endif

namespace varnalo::core {

// The access of the file at `path`, links followed.
std::expected<FileAccess, std::error_code> access_of(const std::filesystem::path& path);

// Gives an open file the access of the one it replaces: that file's group, and its owner
// where the process may set it (both best effort), then exactly its permission bits and
// its access ACL, or none where it had none (not the folder's default one, which the new
// file inherited); a file system that keeps no ACLs gets the bits alone.
// Where the group can't be given (a user may give a file only a group they belong to),
// the file stays in the user's own group and its group bits are not handed on: it gets the
// old owner bits, and for group and others no more than the old file gave to others; so do
// its ACL's mask and owning group's entry, the latter no more than any named group had
// either, so that no one in both groups gains by the change. On Windows: the old file's
// DACL, and its owner and group where the process may set them, as a replacement of the
// file by the system keeps them.
std::expected<void, std::error_code> keep_access(int fd, const FileAccess& access);

// The permission bits a file created now in `folder` with 0666 gets: from the folder's
// default ACL where it has one (the umask then doesn't apply), else from the process's
// umask, read without changing it (another thread may be creating files meanwhile).
// Fails when the folder's default ACL can't be read on a file system that keeps ACLs.
std::expected<mode_t, std::error_code> new_file_mode(const std::filesystem::path& folder);

}  // namespace varnalo::core

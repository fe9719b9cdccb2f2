// Replacing a file's content in one step: the bytes go to a temporary file beside the
// target, which is then renamed over it, so no reader ever sees half of them; keeping a
// replaced file's permission bits, ACL, group and owner on the file that replaces it; and
// moving a file to a name without ever replacing what stands there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/acl.h"
#include "core/base/file_io.h"

namespace varnalo::core {

// How the temporary file beside the target is named and created.
struct TempName {
  enum class Form {
    // prefix, six random ASCII letters and digits, suffix; created exclusively, another
    // name drawn on a clash
    Random,
    // the target with its extension replaced by suffix; a file left there by an earlier
    // run is removed, then the file is created exclusively
    NewExtension,
    // the target's name with suffix added; created, or emptied when a file stands there,
    // but never opened through a symbolic link
    AddedSuffix,
  };
  Form form = Form::Random;
  std::string prefix;
  std::string suffix;

  static TempName random(std::string prefix, std::string suffix) {
    return {Form::Random, std::move(prefix), std::move(suffix)};
  }
  static TempName new_extension(std::string extension) { return {Form::NewExtension, {}, std::move(extension)}; }
  static TempName added_suffix(std::string suffix) { return {Form::AddedSuffix, {}, std::move(suffix)}; }
};

// What is forced to stable storage before the rename and after it.
enum class Durability {
  None,           // nothing: a crash may leave the old content or an empty file
  File,           // the new content, before the rename
  FileAndFolder,  // the new content, and the rename itself (best effort)
};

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

// Gives an open file the access of the one it replaces: that file's group, and its owner
// where the process may set it (both best effort), then exactly its permission bits and
// its access ACL, or none where it had none (not the folder's default one, which the new
// file inherited); a file system that keeps no ACLs gets the bits alone.
// Where the group can't be given (a user may give a file only a group they belong to),
// the file stays in the user's own group and its group bits are not handed on: it gets the
// old owner bits, and for group and others no more than the old file gave to others; so do
// its ACL's mask and owning group's entry, the latter no more than any named group had
// either, so that no one in both groups gains by the change.
std::expected<void, std::error_code> keep_access(int fd, const FileAccess& access);

// The permission bits a file created now in `folder` with 0666 gets: from the folder's
// default ACL where it has one (the umask then doesn't apply), else from the process's
// umask, read without changing it (another thread may be creating files meanwhile).
// Fails when the folder's default ACL can't be read on a file system that keeps ACLs.
std::expected<mode_t, std::error_code> new_file_mode(const std::filesystem::path& folder);

// Moves from onto to, never replacing an entry at to (EEXIST then). Where the file
// system refuses the no-replace rename, a hard link and unlink does the same; where it
// refuses links too, the target is looked up just before a plain rename.
std::expected<void, std::error_code> move_noreplace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
// How a file system (or an old kernel) says it lacks a renameat2 flag.
bool rename_flag_not_offered(const std::error_code& err);
// How a file system says it keeps no hard links (FAT, exFAT, some network shares).
bool links_not_offered(const std::error_code& err);

struct ReplaceOptions {
  TempName temp;
  Durability sync = Durability::File;
  // Permission bits the temporary file is created with (the umask applies).
  mode_t mode = 0644;
  // When set, the file gets this access (keep_access) before anything is written.
  std::optional<FileAccess> same_as;
  // Yes: a symbolic link at the target stays a link and the file its chain of links
  // names is replaced (see replacement_target), with the temporary file beside that
  // file. No: the name itself is replaced, a link by the new file.
  FollowLinks follow = FollowLinks::No;
  // Yes: a failed write or rename leaves the temporary file where it is; no: it is
  // removed. Only a NewExtension temporary is removed by the next replacement (an
  // AddedSuffix one is reused, a Random one stays for good): ask for it with that form only.
  bool keep_temporary_on_failure = false;
  // Yes: a file already at a fixed temporary name (NewExtension, AddedSuffix) is neither
  // removed nor emptied, for it may be another run's file in the making: the replacement
  // fails with std::errc::file_exists and leaves it alone. The temporary file made is
  // renamed, or removed on failure, only while its name still names it; once it doesn't,
  // the replacement fails with std::errc::no_such_file_or_directory.
  bool exclusive_temporary = false;
};

// Writes `bytes` to a temporary file beside the target, as the options say, and renames
// it over the target. On failure the target keeps its previous content and the temporary
// file is removed, unless the options keep it. A target without a folder is in the current one.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                 const ReplaceOptions& options);

}  // namespace varnalo::core

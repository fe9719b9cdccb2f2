// Replacing a file's content in one step: the bytes go to a temporary file beside the
// target, which is then renamed over it, so no reader ever sees half of them, keeping the
// replaced file's access where asked (file_access.h); and moving a file to a name without
// ever replacing what stands there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/file_access.h"
#include "core/base/file_io.h"
#include "core/base/folder.h"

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

// Moves `from` to `to` in one open folder, never replacing an entry at `to` (EEXIST then).
// Where the file system refuses the no-replace rename, a second name and the removal of
// the first do the same; where it offers no second names, `to` is looked at just before a
// plain rename.
std::expected<void, std::error_code> move_noreplace(const Folder& folder, std::string_view from, std::string_view to);
// The same for two names in one folder, given by their paths (EXDEV where their folders differ).
std::expected<void, std::error_code> move_noreplace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
// Gives the file at `from` (a final link not followed) the second name `to` in one open
// folder with a hard link, never replacing an entry at `to` (EEXIST then). A link is a
// second name only where the file system then shows one file under both names, seen at
// both: where it shows two (sshfs numbers names, not files), the new name is taken back
// and the answer is one links_not_offered knows. Where a look after the link finds
// nothing at `to`, or `from` no longer the file it linked, or can't be made, nothing is
// removed, and the answer is one link_made knows: unseen_link(), or the failed look's own
// errno, which it reads as. Only a second name seen to hold the file lets a caller
// remove its first.
std::expected<void, std::error_code> link_second_name(const Folder& folder, std::string_view from,
                                                      std::string_view to);
// What link_second_name answers where the link it made is not seen to be a second name.
std::error_code unseen_link();
// Whether a link was made whose outcome can't be seen: `to` may hold the file.
bool link_made(const std::error_code& err);
// How a file system says it keeps no hard links (FAT, exFAT, some network shares), or
// may be saying it: a share whose disk keeps none answers EACCES (sshfs onto exFAT), so a
// step that falls back from a link on it does so, and a real permission failure stops
// that fallback's own step.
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

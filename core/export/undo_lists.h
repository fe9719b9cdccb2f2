// What one export run has done to the file system, kept so that a rollback can undo it
// and a success can clear what it kept aside.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/export/fs_ops.h"

namespace varnalo::core::export_::detail {

// A file by name and by identity: a name is removed only while it still names that file,
// so a file another program has put under it since stays.
struct NamedFile {
  std::filesystem::path path;
  fs::FileId file;
};

// An existing file kept until the run has succeeded: the set-aside slot that names it (a
// second name while it keeps its final one, until the new file replaces it there; its only
// name where it was moved aside), which file it is, the final name it is kept for and the
// file this run puts under that name.
struct SetAside {
  std::filesystem::path aside;
  fs::FileId old_file;
  std::filesystem::path final_path;
  fs::FileId placed;
};

// What one run has done that a rollback undoes, and the folder locks it holds until the
// run has ended (they are released when this goes out of scope). Each entry is added only
// once the step that made it has succeeded.
struct UndoLists {
  // Folders this run's mkdir created, outer before inner, each added as it is made.
  std::vector<std::filesystem::path> created_folders;
  // Temporary files this run created, then the files it moved into place where nothing
  // stood, each under its final name.
  std::vector<NamedFile> delete_list;
  // Existing files kept aside, in the order kept.
  std::vector<SetAside> set_aside;
  // Old copies an interrupted run left set aside whose final names this run replaces:
  // deleted after success, left where they are by a rollback.
  std::vector<NamedFile> stale_set_aside;
  // A descriptor on every file the lists above name, open until this goes out of scope
  // or a rollback has compared the last of them, so that no identity they compare is given
  // to another file before then. A temporary file's is a share of its hold's own.
  std::vector<std::shared_ptr<const OwnedFd>> pins;
  // One per distinct folder the run writes into, in the order taken.
  std::vector<fs::FolderLock> locks;
};

}  // namespace varnalo::core::export_::detail

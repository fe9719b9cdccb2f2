// What one export run has done to the file system, kept so that a rollback can undo it
// and a success can clear what it kept aside, and the folders it holds open meanwhile.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/export/fs_ops.h"

namespace varnalo::core::export_::detail {

// A file by its name in an open folder and by identity: a name is removed only while it
// still names that file, so a file another program has put under it since stays. `path`
// is the name as the run's messages give it.
struct NamedFile {
  fs::SharedFolder folder;
  std::string name;
  fs::FileId file;
  std::filesystem::path path;
};

// An existing file kept until the run has succeeded: the set-aside name that names it (a
// second name while it keeps its final one, until the new file replaces it there; its only
// name where it was moved aside), which file it is, the final name it is kept for and the
// file this run puts under that name, all in one open folder.
struct SetAside {
  fs::SharedFolder folder;
  std::string aside;
  fs::FileId old_file;
  std::string final_name;
  fs::FileId placed;
  std::filesystem::path aside_path;  // as messages name it
  // The new file's temporary name, free once it took the final name: where a file open
  // can't be replaced (Windows without POSIX semantics), a rollback moves the new file
  // back there before the old one takes its name again.
  std::string temporary;
};

// A folder this run writes into, open from the first step made in it to the end of the
// run: every step in it is made through it, and its lock, once taken, is held as long.
struct HeldFolder {
  fs::Folder folder;
  std::optional<fs::Folder::Lock> lock;  // once taken: Held or NotOffered
};

// A folder the run knows by a path: the folder it has open there (shared by every path
// that names that one folder), or none where nothing stood at the path when it looked.
struct KnownFolder {
  std::filesystem::path path;
  std::shared_ptr<HeldFolder> held;
  fs::SharedFolder shared() const { return held ? fs::SharedFolder(held, &held->folder) : nullptr; }
};

// A folder this run's mkdir made: its name in its parent, which stays open, and which
// folder it is.
struct MadeFolder {
  fs::SharedFolder parent;
  std::string name;
  fs::FileId id;
  std::filesystem::path path;  // as planned
};

// What one run has done that a rollback undoes, and the folders it holds until the run
// has ended (they close, and their locks go, when this goes out of scope). Each entry is
// added only once the step that made it has succeeded.
struct UndoLists {
  // Folders this run's mkdir created, outer before inner, each added as it is made.
  std::vector<MadeFolder> created_folders;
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
  // Every folder the run has looked for by path, in the order asked.
  std::vector<KnownFolder> folders;
};

}  // namespace varnalo::core::export_::detail

// The export's file-system steps around the write pass: the folders it creates and locks
// first, moving the finished files into place, and undoing all of it after a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/export/fs_ops.h"
#include "core/export/records.h"

namespace varnalo::core::export_::detail {

// What one run has done that a rollback undoes, and the folder locks it holds until the
// run has ended (they are released when this goes out of scope). A path is added only
// once this run has made it: a creation that failed because something stood there adds
// nothing, so a rollback never removes a stranger's file.
struct UndoLists {
  // Folders this run's mkdir created, outer before inner, each added as it is made.
  std::vector<std::filesystem::path> created_folders;
  // Temporary files this run created, then final paths already moved into place where
  // nothing stood.
  std::vector<std::filesystem::path> delete_list;
  // (path holding an old file, its final path): existing files moved out of the way,
  // either swapped onto the temporary name or set aside under '.name.old.part'.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> set_aside;
  // Old files an interrupted run left set aside whose final names this run replaces:
  // deleted after success, left where they are by a rollback.
  std::vector<std::filesystem::path> stale_set_aside;
  // One per distinct folder the run writes into, in the order taken.
  std::vector<fs::FolderLock> locks;

  // Adds a file this run has just created to the delete list; the write workers call it
  // side by side.
  void add_made(std::filesystem::path path);

 private:
  std::mutex made_lock_;
};

// One finished file to move into place, and the file its temporary name must still name.
struct Rename {
  std::filesystem::path temp;
  std::filesystem::path final_path;
  fs::FileHold written;
};

// Creates a folder and its missing ancestors. Only folders that mkdir actually created
// are recorded, each as soon as it is made, so a creation that fails part-way leaves the
// ones it made for the rollback. Fails with Io on the folder.
std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo);

// Creates the folder as above, then takes its lock (once per folder, however it is
// spelt), before anything is written inside. Fails with FolderBusy when another export
// holds it; a folder this run created but another run locked first is theirs, and is
// dropped from the created folders.
std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder,
                                              UndoLists& undo);

// True when this run holds the lock of the folder: no live export can own a file in it
// that this run did not write. False where the file system keeps no locks.
bool holds_folder(const UndoLists& undo, const std::filesystem::path& folder);

// Finishes what an interrupted run left undone, in the folders this run holds the lock of,
// for each final path this run writes: an old file set aside under '.name.old.part'
// whose final name is missing goes back under that name; one whose final name is taken
// is deleted once this run has replaced that name (with overwrite only). Without
// overwrite, old files put back are a refusal (Exists), as if they had been there all
// along. Elsewhere nothing is touched.
std::expected<void, ExportError> finish_interrupted(std::span<const std::filesystem::path> finals,
                                                    bool overwrite, UndoLists& undo);

// Moves every file into place in order, each only while its temporary name still names
// the file written. With overwrite an existing regular file hands its permission bits,
// group and owner (keep_access) to the new file, is swapped out in one step (or, where
// the file system can't swap, set aside first) and kept until success;
// without it a move never replaces whatever appeared at the final path. Fails with Io on
// the final path.
std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo);

// After success: deletes the old files kept aside and the stale ones, ignoring failures.
void delete_set_aside(const UndoLists& undo) noexcept;

// After a failure: deletes the delete list, moves the old files back over their final
// names and removes the created folders innermost first (only when empty). Ignores
// every failure.
void rollback(const UndoLists& undo) noexcept;

}  // namespace varnalo::core::export_::detail

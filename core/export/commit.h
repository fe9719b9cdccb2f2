// The export's file-system steps around the write pass: finishing what an interrupted run
// left, the folders it creates and locks, its temporary files, moving the finished files
// into place, and undoing all of it after a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/export/records.h"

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
// run has ended (they are released when this goes out of scope). A file is added only
// once this run has made it: a creation that failed because something stood there adds
// nothing, so a rollback never removes a stranger's file.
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
  // A descriptor on every file the lists above name, open until this goes out of scope,
  // so that no identity they compare is given to another file before the rollback ends. A
  // temporary file's is a share of its hold's own.
  std::vector<std::shared_ptr<const OwnedFd>> pins;
  // One per distinct folder the run writes into, in the order taken.
  std::vector<fs::FolderLock> locks;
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

// Finishes what an interrupted run left of the plan's files, before the existing-file
// test, and tells what it put back and what stays hidden. A folder that holds a temporary
// file or a set-aside copy of a planned file is locked first (FolderBusy while another
// export holds it), creating nothing. In the folders this run holds:
// - of the set-aside copies of a final name, newest first, one goes back under that name
//   when it is missing (never over anything); a copy that is a second name of the file
//   under the final name goes; the others stay (kept_aside), and with overwrite are
//   deleted once this run has replaced the name;
// - then a temporary file goes: that name only ever holds what an export wrote for these
//   names, never a user's file; Io when it can't (a folder stands there, say), once every
//   missing track is back.
// Where the file system keeps no locks nothing is touched: nothing tells an interrupted
// run's file from a live one's; the copies found are told (untouched). A name that can't
// be looked at (anything but "nothing there") stops the run with Io; so does, with
// overwrite, a track in place whose every set-aside name is taken, before any writing.
std::expected<LeftBehind, ExportError> finish_interrupted(const ExportPlan& plan, bool overwrite,
                                                          UndoLists& undo);

// Creates every temporary file of the plan (jobs, then covers, in plan order) before any
// is written, so of two runs that meet in a folder without its lock, the one that gets the
// first name gets them all and the other stops at its first, having written nothing.
// Fails with Io on the final path, naming what stands at a temporary name.
std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo);

// Moves every file into place in order, each only while its temporary name still names
// the file written, giving it its final access just before (FileHold::open_up). With
// overwrite every final path is looked at first, before anything moves, and a look-up that
// fails stops the run with Io on it (only "nothing there" counts as no old file). An
// existing regular file is kept until success under the first free set-aside name, as a
// second name of it, and the new file then replaces it under the final name in one step,
// so that name is never missing. Where no second name can be given (a file system that
// keeps no hard links, such as FAT or exFAT, or a link the kernel refuses: another user's
// file under fs.protected_hardlinks, too many links) the old file is moved to that
// set-aside name instead, its only name until the run ends, and the new one moved in after
// it. A move never replaces whatever appeared at a final path where nothing stood. Fails
// with Io on the final path, one naming the hidden copies in the way when every set-aside
// name is taken.
std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo);

// After success: deletes the old files kept aside and the stale copies, each only while
// its name still names that file; tells those it could not remove (not_removed).
LeftBehind delete_set_aside(const UndoLists& undo) noexcept;

// After a failure, going on past every failure, and telling what stays hidden:
// - each temporary file and each file moved into place where nothing stood is deleted
//   while its name still names this run's file (not_removed when that fails);
// - each old file kept aside goes back: moved over its final name in one step while that
//   name holds the file this run put there, or moved there when it is missing; when it
//   still has its final name too, only the second name goes. A final name that has come
//   to name another program's file is left alone, and the old file waits under its
//   set-aside name (waiting, as when the move back fails);
// - the stale copies stay where they are;
// - the created folders are removed innermost first, each only when empty.
LeftBehind rollback(const UndoLists& undo) noexcept;

}  // namespace varnalo::core::export_::detail

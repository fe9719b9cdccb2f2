// What an export takes before it writes: its folders (found or created, held open and
// locked) and every temporary name.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// A folder this run writes into: the parent of its final path.
std::filesystem::path folder_of(const PlannedFile& file);
// The folders the run writes into, in the order it claims them: each job's, once.
std::vector<std::filesystem::path> run_folders(const ExportPlan& plan);

// The folder at a path as the run holds it: opened the first time it is asked for, under
// the spelling its parent's listing holds (listed_spelling), and from then on the one
// every step made there acts in, whatever happens to its name; shared with every other
// path that names that folder. Null where nothing stands at the path (asked again the
// next time). Fails with Io on the folder where it can't be looked at or opened, or its
// spelling can't be told.
std::expected<std::shared_ptr<HeldFolder>, ExportError> find_folder(const std::filesystem::path& folder,
                                                                    UndoLists& undo);

// Takes the lock of the folder at a path, which stands (find_folder), once per folder
// however it is spelt: FolderBusy while another export holds it, and a folder this run
// made is then dropped from the created folders, as theirs. True where this run holds it,
// false where the file system keeps no locks.
std::expected<bool, ExportError> lock_folder(const std::filesystem::path& folder, UndoLists& undo);

// Where the creation of a folder begins: the nearest folder at or above its path that
// stands, held (find_folder), and the names to make below it, outer first; all of them
// empty where nothing at or above the path stands (a missing root).
struct Ancestry {
  std::filesystem::path standing_path;
  std::shared_ptr<HeldFolder> standing;
  std::vector<std::string> missing;
};
std::expected<Ancestry, ExportError> ancestry(const std::filesystem::path& folder, UndoLists& undo);

// Creates a folder and its missing ancestors, each made in the open folder above it and
// recorded as it is made, and holds it (find_folder). Fails with Io on the folder.
std::expected<void, ExportError> create_folder(const std::filesystem::path& folder, UndoLists& undo);

// create_folder, then lock_folder, before anything is written inside.
std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder, UndoLists& undo);

// The open folder of a planned file, where the run holds one (find_folder); null where
// it found none there.
fs::SharedFolder held_folder_of(const PlannedFile& file, const UndoLists& undo);

// Why what stands at `name`, one of a held folder's names (`in` as messages name the
// folder), could not be looked at: the folder where it may not be searched (EACCES) or a
// link loop in it, else the name.
fs::LookupError look_failure(const std::filesystem::path& in, const std::filesystem::path& name, std::error_code err);

// The descriptors the run's folders still take: one for each folder it will make or open
// that it does not hold yet, counted by path.
size_t folders_to_open(const ExportPlan& plan, const UndoLists& undo);

// Creates every temporary file of the plan (jobs, then covers, in plan order) in its held
// folder before any is written, so of two runs that meet in a folder without its lock,
// the one that gets the first name gets them all and the other stops at its first, having
// written nothing.
std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo);

}  // namespace varnalo::core::export_::detail

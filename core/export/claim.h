// What an export takes before it writes: its folders (created and locked) and every
// temporary name.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// A folder this run writes into: the parent of its final path.
std::filesystem::path folder_of(const PlannedFile& file);

// Takes the lock of a folder that exists (once per folder, however it is spelt): FolderBusy
// while another export holds it, or where the folder at that name is no longer the one
// this run locked under it (lock_on), and a folder this run created is then dropped from
// the created folders, as theirs. True where this run holds it, false where the file
// system keeps no locks.
std::expected<bool, ExportError> lock_folder(const std::filesystem::path& folder,
                                             UndoLists& undo);

// The folder and its ancestors that are missing, inner first, up to the nearest that
// stands (or the path's first name); empty where the folder stands.
std::expected<std::vector<std::filesystem::path>, fs::LookupError> missing_folders(
    const std::filesystem::path& folder);

// Creates a folder and its missing ancestors, recording each one mkdir made as it is made.
// Fails with Io on the folder.
std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo);

// create_folder, then lock_folder, before anything is written inside.
std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder,
                                              UndoLists& undo);

// Why lock_on can't answer.
struct LockLookError {
  // The folder at the name is not the one this run holds the lock of under its spelling
  // (that one was moved away, another made in its place, which another export may hold).
  bool replaced = false;
  fs::LookupError failure;  // else: the folder could not be looked at
  // The run's error: FolderBusy on the folder where it was replaced, else the failed look,
  // about the file `about`.
  ExportError told(const std::filesystem::path& folder, const std::filesystem::path& about) const;
};

// The lock among `locks` taken on the folder that stands at `folder` now (fs::folder_key:
// the same file under its listed spelling). Null where none is, nothing stands there or
// no lock was taken.
std::expected<const fs::FolderLock*, LockLookError> lock_on(const std::vector<fs::FolderLock>& locks,
                                                            const std::filesystem::path& folder);

// Whether this run holds the lock of the folder: no live export can then own a file in it
// that this run did not write. False where the file system keeps no locks; an error where
// the folder at that name is not the one it locked (lock_on).
std::expected<bool, LockLookError> holds_folder(const UndoLists& undo, const std::filesystem::path& folder);

// Creates every temporary file of the plan (jobs, then covers, in plan order) before any
// is written, so of two runs that meet in a folder without its lock, the one that gets the
// first name gets them all and the other stops at its first, having written nothing.
std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo);

}  // namespace varnalo::core::export_::detail

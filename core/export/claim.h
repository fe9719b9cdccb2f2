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
// while another export holds it, and a folder this run created is then dropped from the
// created folders, as theirs. True where this run holds it, false where the file system
// keeps no locks.
std::expected<bool, ExportError> lock_folder(const std::filesystem::path& folder,
                                             UndoLists& undo);

// Creates a folder and its missing ancestors, recording each one mkdir made as it is made.
// Fails with Io on the folder.
std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo);

// create_folder, then lock_folder, before anything is written inside.
std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder,
                                              UndoLists& undo);

// The lock among `locks` taken on the folder that a look-up of `folder` found to be `id`:
// the same file, or, where the file system numbers spellings rather than files, one
// opened under the same listed spelling. Null where there is none.
const fs::FolderLock* lock_on(const std::vector<fs::FolderLock>& locks, const std::filesystem::path& folder,
                              fs::FileId id);

// Whether this run holds the lock of the folder: no live export can then own a file in it
// that this run did not write. False where the file system keeps no locks.
std::expected<bool, fs::LookupError> holds_folder(const UndoLists& undo,
                                                  const std::filesystem::path& folder);

// Creates every temporary file of the plan (jobs, then covers, in plan order) before any
// is written, so of two runs that meet in a folder without its lock, the one that gets the
// first name gets them all and the other stops at its first, having written nothing.
std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo);

}  // namespace varnalo::core::export_::detail

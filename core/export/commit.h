// The export's file-system steps after the write pass: the folders it creates, moving
// the finished files into place, and undoing all of it after a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "core/export/records.h"

namespace varnalo::core::export_::detail {

// What one run has done that a rollback undoes.
struct UndoLists {
  // Folders this run's mkdir created, outer before inner.
  std::vector<std::filesystem::path> created_folders;
  // Temporary files, then final paths already moved into place.
  std::vector<std::filesystem::path> delete_list;
  // (set-aside path, final path) of existing files moved out of the way.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> set_aside;
};

// '.03 Song.flac.old.part' beside '03 Song.flac'.
std::filesystem::path set_aside_path(const std::filesystem::path& final_path);

// Creates a folder and its missing ancestors. Only folders that mkdir actually created
// are recorded, and only when the whole creation succeeds. Fails with Io on the folder.
std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo);

// Moves every (temporary, final) pair into place in order. With overwrite an existing
// regular file is set aside first and the move replaces; without it nothing is set aside
// and a move never replaces whatever appeared at the final path. Fails with Io on the
// final path.
std::expected<void, ExportError> commit_files(
    std::span<const std::pair<std::filesystem::path, std::filesystem::path>> renames,
    bool overwrite, UndoLists& undo);

// After success: deletes the set-aside files, ignoring failures.
void delete_set_aside(const UndoLists& undo) noexcept;

// After a failure: deletes the delete list, moves the set-aside files back and removes
// the created folders innermost first (only when empty). Ignores every failure.
void rollback(const UndoLists& undo) noexcept;

}  // namespace varnalo::core::export_::detail

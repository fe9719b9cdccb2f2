// Moving an export's finished files into place, each old file kept aside until the run has
// succeeded.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/export/records.h"
#include "core/export/undo_lists.h"

namespace varnalo::core::export_::detail {

// One finished file to move into place in the folder it was written in (its hold's), and
// the file its temporary name must still name; the paths are as messages name them.
struct Rename {
  std::filesystem::path temp;
  std::filesystem::path final_path;
  fs::FileHold written;
};

// Moves every file into place in order, each only while its temporary name still names
// the file written, with its final access (FileHold::open_up). With overwrite, an existing
// regular file is kept under the first free set-aside name: as a second name while the
// new file replaces it in one step, or, where no hard link can be made (FAT, exFAT, a link
// the kernel refuses), moved there first. A move never replaces what appeared at a final
// path where nothing stood.
std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo);

}  // namespace varnalo::core::export_::detail

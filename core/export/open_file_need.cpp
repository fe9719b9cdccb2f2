// The export's need of open files: what the process holds now and what the plan adds,
// against the process's limit.
#include "core/export/open_file_need.h"
#include "core/base/path_text.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/open_files.h"
#include "core/export/claim.h"
#include "core/export/fs_ops.h"

namespace varnalo::core::export_::detail {

namespace {

// A FLAC track being written holds its recording twice (once more for the verification),
// its output and the read-back that verifies each run as it is written. A WAV track holds
// its recording and its output, and once both are closed, the recording again and the
// read-back that verify it.
size_t files_per_writer(bool flac) { return flac ? 4 : 2; }

}  // namespace

size_t open_files_needed(const ExportPlan& plan, const ExportOptions& options, size_t writers,
                         const UndoLists& undo) {
  // Until the run has ended it holds each temporary file and each folder it writes into
  // or makes a folder in. The write pass adds its tracks' files; the commit, once they are
  // closed, each old file it replaces.
  const std::vector<PlannedFile> files = planned_files(plan);
  size_t olds = 0;
  if (options.overwrite) {
    for (const PlannedFile& file : files) {
      const fs::SharedFolder folder = held_folder_of(file, undo);
      if (!folder) continue;  // a folder still to be made holds no old file
      // A name that can't be looked at counts as holding an old file.
      auto there = folder->look(name_text(file.final_path), fs::Follow::No);
      if (!there || there->has_value()) ++olds;
    }
  }
  const size_t writing = files_per_writer(options.flac) * writers;
  return files.size() + folders_to_open(plan, undo) + std::max(writing, olds);
}

std::expected<void, ExportError> check_open_files(const ExportPlan& plan,
                                                  const ExportOptions& options, size_t writers,
                                                  const UndoLists& undo) {
  // Whatever the process holds now stays open until the export has ended: the standard
  // streams, the locks and old copies taken for an interrupted run's leftovers, anything a
  // library keeps.
  const size_t added = open_files_needed(plan, options, writers, undo);
  const std::optional<OpenFileShortfall> shortfall = open_file_shortfall(added);
  if (!shortfall) return {};  // room enough, no limit, or no way to tell
  return std::unexpected(
      ExportError::open_files(shortfall->held + added, shortfall->limit, open_file_hard_limit()));
}

}  // namespace varnalo::core::export_::detail

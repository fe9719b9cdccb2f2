// The export's need of open files: what the process holds now and what the plan adds,
// against the process's limit.
#include "core/export/open_file_need.h"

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

// The folder locks the run still takes: one per folder however it is spelt, none for a
// folder it holds already. A folder not there yet, or that can't be looked at, counts by
// its name.
size_t locks_to_take(const std::vector<PlannedFile>& files, const UndoLists& undo) {
  std::vector<std::filesystem::path> folders;
  for (const PlannedFile& file : files) {
    std::filesystem::path folder = folder_of(file);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  // As the locks will be taken: one per folder by its key.
  std::vector<fs::FolderKey> to_take;
  size_t by_name = 0;
  for (const std::filesystem::path& folder : folders) {
    auto held = lock_on(undo.locks, folder);
    if (held && *held != nullptr) continue;
    auto key = fs::folder_key(folder);
    if (!held || !key || !*key) {
      ++by_name;
      continue;
    }
    if (std::none_of(to_take.begin(), to_take.end(), [&](const fs::FolderKey& k) { return k.same_folder(**key); })) {
      to_take.push_back(std::move(**key));
    }
  }
  return to_take.size() + by_name;
}

}  // namespace

size_t open_files_needed(const ExportPlan& plan, const ExportOptions& options, size_t writers,
                         const UndoLists& undo) {
  // Until the run has ended it holds each temporary file and each folder's lock. The write
  // pass adds its tracks' files; the commit, once they are closed, each old file it replaces.
  const std::vector<PlannedFile> files = planned_files(plan);
  size_t olds = 0;
  if (options.overwrite) {
    for (const PlannedFile& file : files) {
      // A name that can't be looked at counts as holding an old file.
      auto there = fs::look_up(file.final_path, fs::Follow::No);
      if (!there || there->has_value()) ++olds;
    }
  }
  const size_t writing = files_per_writer(options.flac) * writers;
  return files.size() + locks_to_take(files, undo) + std::max(writing, olds);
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

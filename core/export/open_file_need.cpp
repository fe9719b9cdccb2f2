// The export's need of open files, from its plan, against the process's limit.
#include "core/export/open_file_need.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/open_files.h"
#include "core/export/fs_ops.h"

namespace varnalo::core::export_::detail {

namespace {

// What the program holds besides the export's own files: standard input, output and
// error, and the Discogs client's descriptors. Measured at the export's peak: 4 with the
// release and cover from the cache, 6 with the cover just fetched (its connection stays open).
constexpr size_t kProgram = 6;
// A track being written holds its output, its recording (read twice: once more for the
// verification) and its read-back.
constexpr size_t kPerWriter = 4;

}  // namespace

size_t open_files_needed(const ExportPlan& plan, bool overwrite, size_t writers) {
  // Until the run has ended it holds each temporary file and each folder's lock. The write
  // pass adds its tracks' files; the commit, once they are closed, each old file it replaces.
  size_t held = 0, olds = 0;
  std::vector<std::filesystem::path> folders;
  for (const PlannedFile& file : planned_files(plan)) {
    ++held;
    std::filesystem::path folder = file.final_path.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
    // A name that can't be looked at counts as holding an old file.
    if (overwrite) {
      auto there = fs::look_up(file.final_path, fs::Follow::No);
      if (!there || there->has_value()) ++olds;
    }
  }
  held += folders.size();
  return kProgram + held + std::max(kPerWriter * writers, olds);
}

std::expected<void, ExportError> check_open_files(const ExportPlan& plan, bool overwrite,
                                                  size_t writers) {
  const std::optional<size_t> limit = open_file_limit();
  if (!limit) return {};  // unlimited, or no way to tell
  const size_t needed = open_files_needed(plan, overwrite, writers);
  if (needed <= *limit) return {};
  return std::unexpected(ExportError::open_files(needed, *limit, open_file_hard_limit()));
}

}  // namespace varnalo::core::export_::detail

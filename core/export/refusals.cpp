// A recording in the way of an export, and files in the way of one without overwrite.
#include "core/export/refusals.h"
#include "core/base/path_text.h"

#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/same_file.h"
#include "core/export/claim.h"
#include "core/hidden_names.h"

namespace varnalo::core::export_::detail {

namespace {

std::filesystem::path normalised(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

// A recording as the export compares it with the files it would write, held open where it
// can be read, so that its bytes can be compared and the file it is stays that file.
struct Recording {
  const std::filesystem::path* path;
  std::optional<fs::FileId> id;  // the file it names, links followed; absent where none is
  std::optional<HeldFile> file;  // that file, open for reading
  std::filesystem::path normal;
};

std::expected<Recording, ExportError> recording_of(const std::filesystem::path& path) {
  auto entry = fs::look_up(path, fs::Follow::Yes);
  if (!entry) {
    return std::unexpected(ExportError::from_audio(audio::AudioError::io(entry.error().path, entry.error().reason)));
  }
  Recording r{&path, std::nullopt, std::nullopt, normalised(path)};
  if (!*entry) return r;
  r.id = (*entry)->id;
  // What is held is what the plan compares: the number of one spelling may be given anew
  // once nothing holds it. A recording that can't be held can't be compared, and may
  // stand at a track's name under another spelling.
  auto held = hold_file(path, FollowLinks::Yes);
  if (!held) return std::unexpected(ExportError::from_audio(audio::AudioError::io(path, held.error())));
  r.id = held->id;
  r.file = std::move(*held);
  return r;
}

// The regular file at a name in a held folder, open for comparing.
std::expected<HeldFile, std::error_code> hold_in(const fs::Folder& folder, const std::string& name) {
  auto opened = folder.open_file(name, FollowLinks::No);
  if (!opened) return std::unexpected(opened.error());
  return hold_opened(std::move(*opened));
}

// A recording found at a name of the plan: the file itself, or another holding its bytes.
struct RecordingAt {
  const Recording* recording = nullptr;  // none where no recording stands there
  ExportError::AtName what = ExportError::AtName::Recording;
};

// The recording that writing `target` (one of final_path's names, in `folder`, which the
// run holds) would replace: the same file, the target looked up as the rename sees it (a
// final link not followed), or the same normalised absolute path. Where a file system
// numbers spellings rather than files, the same file under another spelling has another
// number: a regular file on a recording's device holding the recording's bytes is taken
// for it. A target that can't be looked at or read may be a recording, and stops the plan.
std::expected<RecordingAt, ExportError> recording_at(const std::filesystem::path& final_path,
                                                     const fs::Folder* folder, const std::filesystem::path& target,
                                                     std::span<const Recording> recordings) {
  const std::string name = name_text(target);
  std::optional<fs::Entry> entry;
  if (folder != nullptr) {
    auto looked = folder->look(name, fs::Follow::No);
    if (!looked) {
      return std::unexpected(
          ExportError::not_looked_up(final_path, look_failure(final_path.parent_path(), target, looked.error())));
    }
    entry = *looked;
  }
  const std::filesystem::path normal = normalised(target);
  for (const Recording& r : recordings) {
    if ((entry && r.id && entry->id == *r.id) || normal == r.normal) return RecordingAt{&r};
  }
  if (!entry || entry->kind != fs::Entry::Kind::RegularFile) return RecordingAt{};
  std::optional<HeldFile> held;  // opened only where a recording may hold its bytes
  for (const Recording& r : recordings) {
    if (!r.file || r.file->id.volume != entry->id.volume || r.file->size != entry->size) continue;
    if (!held) {
      auto opened = hold_in(*folder, name);
      if (!opened) {
        // Gone or replaced by another kind meanwhile: no file of a recording's stands there.
        if (names_nothing(opened.error()) || opened.error() == std::errc::too_many_symbolic_link_levels) {
          return RecordingAt{};
        }
        return std::unexpected(ExportError::not_looked_up(final_path, {target, opened.error()}));
      }
      held = std::move(*opened);
    }
    auto same = same_file(*held, *r.file);
    if (!same) {
      const std::filesystem::path& failed = same.error().which == 0 ? target : *r.path;
      return std::unexpected(ExportError::not_looked_up(final_path, {failed, same.error().reason}));
    }
    if (*same) {
      // Only another file is a copy (the same one may stand there by now).
      const bool copy = !(held->id == r.file->id);
      return RecordingAt{&r, copy ? ExportError::AtName::Copy : ExportError::AtName::Recording};
    }
  }
  return RecordingAt{};
}

}  // namespace

std::expected<void, ExportError> refuse_recordings(const ExportPlan& plan, const AnalysisReport& report,
                                                   UndoLists& undo) {
  // An input is never a target, whatever overwrite says.
  std::vector<Recording> recordings;
  for (const AnalyzedFile& file : report.files) {
    auto recording = recording_of(file.path);
    if (!recording) return std::unexpected(recording.error());
    recordings.push_back(std::move(*recording));
  }
  // The hidden names count too: what stands at a temporary name is removed when an
  // interrupted run left it, and an old file set aside goes back under its final name.
  for (const PlannedFile& file : planned_files(plan)) {
    auto held = find_folder(folder_of(file), undo);
    if (!held) return std::unexpected(held.error());
    const fs::Folder* folder = *held ? &(*held)->folder : nullptr;
    std::vector<std::filesystem::path> targets = set_aside_paths(file.final_path);
    targets.insert(targets.begin(), {file.final_path, file.temp});
    for (const std::filesystem::path& target : targets) {
      auto r = recording_at(file.final_path, folder, target, recordings);
      if (!r) return std::unexpected(r.error());
      if (r->recording != nullptr) {
        return std::unexpected(ExportError::replaces_recording(*r->recording->path, target, r->what));
      }
    }
  }
  return {};
}

std::expected<void, ExportError> refuse_existing(const ExportPlan& plan, UndoLists& undo) {
  std::vector<std::filesystem::path> existing;
  for (const PlannedFile& file : planned_files(plan)) {
    auto held = find_folder(folder_of(file), undo);
    if (!held) return std::unexpected(held.error());
    if (!*held) continue;  // no folder, no file in it
    // Asked past the caches of looks: a share may still show a file removed under
    // another spelling.
    auto there = (*held)->folder.stands(name_text(file.final_path));
    if (!there) {
      return std::unexpected(ExportError::not_looked_up(
          file.final_path, look_failure(folder_of(file), file.final_path, there.error())));
    }
    if (*there) existing.push_back(file.final_path);
  }
  if (existing.empty()) return {};
  return std::unexpected(ExportError::exists(std::move(existing)));
}

}  // namespace varnalo::core::export_::detail

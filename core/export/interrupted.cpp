// Putting back or clearing what an interrupted export left.
#include "core/export/interrupted.h"
#include "core/base/path_text.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/export/claim.h"
#include "core/hidden_names.h"

namespace varnalo::core::export_::detail {

namespace {

// Whether anything stands at `name`, one of final_path's names in its held folder; a name
// that can't be looked at stops the run.
std::expected<bool, ExportError> stands_at(const PlannedFile& file, const fs::Folder& folder,
                                           const std::filesystem::path& name) {
  auto entry = folder.look(name_text(name), fs::Follow::No);
  if (!entry) return std::unexpected(ExportError::not_looked_up(file.final_path, look_failure(folder_of(file), name, entry.error())));
  return entry->has_value();
}

// Deals with one set-aside copy of a final name in its held folder; tells whether its
// name stays taken.
std::expected<bool, ExportError> finish_copy(const PlannedFile& file, const fs::SharedFolder& folder,
                                             const std::filesystem::path& aside, bool held,
                                             bool overwrite, UndoLists& undo, LeftBehind& done) {
  const std::string aside_name = name_text(aside);
  const std::string final_name = name_text(file.final_path);
  const auto failed_look = [&](const std::filesystem::path& name, std::error_code err) {
    return std::unexpected(ExportError::not_looked_up(file.final_path, look_failure(folder_of(file), name, err)));
  };
  auto old = fs::pin_regular_file(*folder, aside_name);
  if (!old) return failed_look(aside, old.error());
  if (!*old) return stands_at(file, *folder, aside);
  if (!held) {
    // Without the lock nothing tells an interrupted run's copy from a live one's.
    done.untouched.push_back(aside);
    return true;
  }
  const fs::FileId old_id = (*old)->file.id;
  auto standing = folder->look(final_name, fs::Follow::No);
  if (!standing) return failed_look(file.final_path, standing.error());
  if (!*standing) {
    if (fs::move_noreplace(*folder, aside_name, final_name)) {
      done.put_back.push_back(file.final_path);
      return false;
    }
    done.waiting.push_back(aside);
    return true;
  }
  if ((*standing)->id == old_id) {
    // Killed between the second name and the replacement: the file is in place.
    if (fs::remove_file_if(*folder, aside_name, old_id)) {
      done.second_names.push_back(aside);
      return false;
    }
    done.not_removed.push_back(aside);
    return true;
  }
  if (overwrite) {
    undo.stale_set_aside.push_back({folder, aside_name, old_id, aside});
    undo.pins.push_back(std::make_shared<const OwnedFd>(std::move((*old)->pin)));
  }
  done.kept_aside.push_back(aside);
  return true;
}

// With overwrite, a track in place whose every set-aside name is taken could not be kept
// at the commit: the run stops before any writing.
std::expected<void, ExportError> refuse_full_slots(const PlannedFile& file, const fs::Folder& folder) {
  auto standing = folder.look(name_text(file.final_path), fs::Follow::No);
  if (!standing) {
    return std::unexpected(
        ExportError::not_looked_up(file.final_path, look_failure(folder_of(file), file.final_path, standing.error())));
  }
  if (*standing && (*standing)->kind == fs::Entry::Kind::RegularFile) {
    return std::unexpected(ExportError::aside_names_taken(file.final_path, set_aside_paths(file.final_path)));
  }
  return {};
}

// Under the lock no live export owns a file at this run's temporary names, and an export
// puts nothing else there: what stands there goes. Tells whether anything stood there.
std::expected<bool, ExportError> clear_temporary(const PlannedFile& file, const fs::Folder& folder) {
  auto removed = fs::remove_entry(folder, name_text(file.temp));
  if (!removed) {
    return std::unexpected(ExportError::leftover_not_removed(file.final_path, file.temp, removed.error()));
  }
  return *removed;
}

}  // namespace

Leftovers::Leftovers(const ExportPlan& plan, const UndoLists& undo) : files_(planned_files(plan)), undo_(&undo) {}

std::expected<Leftovers, ExportError> Leftovers::survey(const ExportPlan& plan, UndoLists& undo) {
  Leftovers leftovers(plan, undo);
  if (auto r = leftovers.look(undo); !r) return std::unexpected(leftovers.told(r.error()));
  return leftovers;
}

std::expected<void, ExportError> Leftovers::look(UndoLists& undo) {
  // The first name that could not be looked at; the others are still looked at, so that
  // the run that stops names all it found.
  std::optional<ExportError> unseen;
  for (size_t i = 0; i < files_.size(); ++i) {
    const PlannedFile& file = files_[i];
    // Each folder is held from here on: whatever is found in it is dealt with there.
    auto held = find_folder(folder_of(file), undo);
    if (!held) return std::unexpected(held.error());
    if (!*held) continue;  // no folder, nothing left in it
    const fs::Folder& folder = (*held)->folder;
    std::vector<std::filesystem::path> names = set_aside_paths(file.final_path);
    names.insert(names.begin(), file.temp);
    std::optional<bool> locked;
    for (const std::filesystem::path& name : names) {
      auto entry = folder.look(name_text(name), fs::Follow::No);
      if (!entry) {
        if (!unseen) unseen = ExportError::not_looked_up(file.final_path, look_failure(folder_of(file), name, entry.error()));
        continue;
      }
      if (!*entry) continue;
      if (!locked) {
        auto taken = lock_folder(folder_of(file), undo);
        if (!taken) return std::unexpected(taken.error());
        locked = *taken;
      }
      // Only a file is an old track or an unfinished one.
      if ((*entry)->kind == fs::Entry::Kind::RegularFile) {
        found_.push_back({i, name, /*copy=*/name != file.temp, *locked});
      }
    }
  }
  if (unseen) return std::unexpected(std::move(*unseen));
  return {};
}

void Leftovers::mark_dealt(const std::filesystem::path& name) {
  for (Found& f : found_) {
    if (f.name == name) f.dealt = true;
  }
}

LeftBehind Leftovers::left(End end, const std::filesystem::path& recording) const {
  LeftBehind left = done_;
  if (end == End::Succeeded) {
    // A track put back was replaced, and the copies kept beside tracks went with the old
    // tracks (their deletion tells what of them stays); every temporary name came to hold
    // this run's own file.
    left.put_back.clear();
    left.kept_aside.clear();
    return left;
  }
  for (const Found& f : found_) {
    if (f.dealt || (!recording.empty() && f.name == recording)) continue;
    if (!f.held) {
      left.untouched.push_back(f.name);
    } else if (!f.copy) {
      left.unfinished.push_back(f.name);
    } else {
      // A copy waits where its track is missing or can't be looked at.
      const PlannedFile& file = files_[f.file];
      const fs::SharedFolder folder = held_folder_of(file, *undo_);
      auto track = folder ? folder->look(name_text(file.final_path), fs::Follow::No)
                          : std::expected<std::optional<fs::Entry>, std::error_code>(std::nullopt);
      (track && *track ? left.kept_aside : left.not_yet_back).push_back(f.name);
    }
  }
  return left;
}

ExportError Leftovers::told(ExportError error) const {
  // A recording found at a hidden name stays the user's file, named by the error.
  const bool recording = error.kind == ExportError::Kind::ReplacesRecording;
  error.left = left(End::Failed, recording ? error.name : std::filesystem::path());
  return error;
}

std::expected<void, ExportError> Leftovers::finish(bool overwrite, UndoLists& undo) {
  // The set-aside copies before the temporary files: whatever stands at a temporary name,
  // every old track whose name is missing goes back first.
  for (const PlannedFile& file : files_) {
    const fs::SharedFolder folder = held_folder_of(file, undo);
    if (!folder) continue;  // no folder: nothing was left there
    const bool held = holds_lock(file, undo);
    const std::vector<std::filesystem::path> asides = set_aside_paths(file.final_path);
    size_t taken = 0;
    for (auto it = asides.rbegin(); it != asides.rend(); ++it) {  // newest first
      auto stays = finish_copy(file, folder, *it, held, overwrite, undo, done_);
      if (!stays) return std::unexpected(told(stays.error()));
      mark_dealt(*it);
      taken += *stays ? 1 : 0;
    }
    if (overwrite && taken == asides.size()) {
      if (auto r = refuse_full_slots(file, *folder); !r) return std::unexpected(told(r.error()));
    }
  }
  for (const PlannedFile& file : files_) {
    const fs::SharedFolder folder = held_folder_of(file, undo);
    if (!folder || !holds_lock(file, undo)) continue;
    auto removed = clear_temporary(file, *folder);
    if (!removed) return std::unexpected(told(removed.error()));
    if (*removed) done_.removed.push_back(file.temp);
    mark_dealt(file.temp);
  }
  return {};
}

bool Leftovers::holds_lock(const PlannedFile& file, const UndoLists& undo) {
  for (const KnownFolder& k : undo.folders) {
    if (k.path == folder_of(file)) return k.held && k.held->lock == fs::Folder::Lock::Held;
  }
  return false;
}

}  // namespace varnalo::core::export_::detail

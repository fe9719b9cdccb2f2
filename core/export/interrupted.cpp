// Putting back or clearing what an interrupted export left.
#include "core/export/interrupted.h"

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/export/claim.h"

namespace varnalo::core::export_::detail {

namespace {

// Whether anything stands at `name`, one of final_path's names; a name that can't be
// looked at stops the run.
std::expected<bool, ExportError> stands_at(const std::filesystem::path& final_path,
                                           const std::filesystem::path& name) {
  auto entry = fs::look_up(name, fs::Follow::No);
  if (!entry) return std::unexpected(ExportError::not_looked_up(final_path, entry.error()));
  return entry->has_value();
}

// A file found at a hidden name of a planned file, which an interrupted run may have left:
// a run that stops before it has dealt with it still names it.
struct Found {
  size_t file;  // among the planned files
  std::filesystem::path name;
  bool copy;  // at a set-aside name, else at the temporary one
  bool held;  // this run holds the lock of its folder
  bool dealt = false;
};

// Looks at every hidden name of the plan's files; locks each folder where something of
// them may have been left, first, before it looks further.
std::expected<void, ExportError> survey(std::span<const PlannedFile> files, UndoLists& undo,
                                        std::vector<Found>& found) {
  for (size_t i = 0; i < files.size(); ++i) {
    const PlannedFile& file = files[i];
    std::vector<std::filesystem::path> names = set_aside_paths(file.final_path);
    names.insert(names.begin(), file.temp);
    std::optional<bool> held;
    for (const std::filesystem::path& name : names) {
      auto entry = fs::look_up(name, fs::Follow::No);
      if (!entry) return std::unexpected(ExportError::not_looked_up(file.final_path, entry.error()));
      if (!*entry) continue;
      if (!held) {
        auto locked = lock_folder(folder_of(file), undo);
        if (!locked) return std::unexpected(locked.error());
        held = *locked;
      }
      // Only a file is an old track or an unfinished one.
      if ((*entry)->kind == fs::Entry::Kind::RegularFile) {
        found.push_back({i, name, /*copy=*/name != file.temp, *held});
      }
    }
  }
  return {};
}

void mark_dealt(std::vector<Found>& found, const std::filesystem::path& name) {
  for (Found& f : found) {
    if (f.name == name) f.dealt = true;
  }
}

// What of the files found was not dealt with when the run stopped, as the notes tell it: a
// copy as waiting where its track is missing (or can't be looked at), else as kept beside
// it; where the folder is not held, as left as found; an unfinished file only where this
// run could have told it was one.
LeftBehind not_dealt_with(std::span<const PlannedFile> files, const std::vector<Found>& found) {
  LeftBehind left;
  for (const Found& f : found) {
    if (f.dealt) continue;
    if (!f.copy) {
      if (f.held) left.unfinished.push_back(f.name);
      continue;
    }
    if (!f.held) {
      left.untouched.push_back(f.name);
      continue;
    }
    auto track = fs::look_up(files[f.file].final_path, fs::Follow::No);
    (track && *track ? left.kept_aside : left.waiting).push_back(f.name);
  }
  return left;
}

// Deals with one set-aside copy of a final name; tells whether its name stays taken.
std::expected<bool, ExportError> finish_copy(const PlannedFile& file,
                                             const std::filesystem::path& aside, bool held,
                                             bool overwrite, UndoLists& undo, LeftBehind& done) {
  auto old = fs::pin_regular_file(aside);
  if (!old) return std::unexpected(ExportError::not_looked_up(file.final_path, old.error()));
  if (!*old) return stands_at(file.final_path, aside);
  if (!held) {
    // Without the lock nothing tells an interrupted run's copy from a live one's.
    done.untouched.push_back(aside);
    return true;
  }
  const fs::FileId old_id = (*old)->file.id;
  auto standing = fs::look_up(file.final_path, fs::Follow::No);
  if (!standing) {
    return std::unexpected(ExportError::not_looked_up(file.final_path, standing.error()));
  }
  if (!*standing) {
    if (fs::move_noreplace(aside, file.final_path)) {
      done.put_back.push_back(file.final_path);
      return false;
    }
    done.waiting.push_back(aside);
    return true;
  }
  if ((*standing)->id == old_id) {
    // Killed between the second name and the replacement: the file is in place.
    if (fs::remove_file_if(aside, old_id)) return false;
    done.not_removed.push_back(aside);
    return true;
  }
  if (overwrite) {
    undo.stale_set_aside.push_back({aside, old_id});
    undo.pins.push_back(std::make_shared<const OwnedFd>(std::move((*old)->pin)));
  }
  done.kept_aside.push_back(aside);
  return true;
}

// With overwrite, a track in place whose every set-aside name is taken could not be kept
// at the commit: the run stops before any writing.
std::expected<void, ExportError> refuse_full_slots(const PlannedFile& file) {
  auto standing = fs::look_up(file.final_path, fs::Follow::No);
  if (!standing) {
    return std::unexpected(ExportError::not_looked_up(file.final_path, standing.error()));
  }
  if (*standing && (*standing)->kind == fs::Entry::Kind::RegularFile) {
    return std::unexpected(ExportError::aside_names_taken(file.final_path, set_aside_paths(file.final_path)));
  }
  return {};
}

// Under the lock no live export owns a file at this run's temporary names, and an export
// puts nothing else there: what stands there goes.
std::expected<void, ExportError> clear_temporary(const PlannedFile& file) {
  if (auto removed = fs::remove_entry(file.temp); !removed) {
    return std::unexpected(ExportError::leftover_not_removed(file.final_path, file.temp, removed.error()));
  }
  return {};
}

}  // namespace

std::expected<LeftBehind, ExportError> finish_interrupted(const ExportPlan& plan, bool overwrite,
                                                          UndoLists& undo) {
  const std::vector<PlannedFile> files = planned_files(plan);
  std::vector<Found> found;
  LeftBehind done;
  // Whatever stops the run, what it did and what it found and left come first.
  const auto told = [&](ExportError error) {
    error.left = done;
    error.left.add(not_dealt_with(files, found));
    return std::unexpected(std::move(error));
  };
  if (auto r = survey(files, undo, found); !r) return told(r.error());
  // The set-aside copies before the temporary files: whatever stands at a temporary name,
  // every old track whose name is missing goes back first.
  for (const PlannedFile& file : files) {
    auto held = holds_folder(undo, folder_of(file));
    if (!held) return told(ExportError::not_looked_up(file.final_path, held.error()));
    const std::vector<std::filesystem::path> asides = set_aside_paths(file.final_path);
    size_t taken = 0;
    for (auto it = asides.rbegin(); it != asides.rend(); ++it) {  // newest first
      auto stays = finish_copy(file, *it, *held, overwrite, undo, done);
      if (!stays) return told(stays.error());
      mark_dealt(found, *it);
      taken += *stays ? 1 : 0;
    }
    if (overwrite && taken == asides.size()) {
      if (auto r = refuse_full_slots(file); !r) return told(r.error());
    }
  }
  for (const PlannedFile& file : files) {
    auto held = holds_folder(undo, folder_of(file));
    if (!held) return told(ExportError::not_looked_up(file.final_path, held.error()));
    if (!*held) continue;
    if (auto r = clear_temporary(file); !r) return told(r.error());
    mark_dealt(found, file.temp);
  }
  return done;
}

}  // namespace varnalo::core::export_::detail

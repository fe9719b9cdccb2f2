// Finishing an interrupted run, folders, temporaries, commit and rollback of an export.
#include "core/export/commit.h"

#include <optional>
#include <system_error>
#include <utility>

namespace varnalo::core::export_::detail {

namespace {

// A folder this run writes into: the parent of its final path.
std::filesystem::path folder_of(const PlannedFile& file) {
  std::filesystem::path folder = file.final_path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Takes the lock of a folder that exists (once per folder, however it is spelt).
std::expected<void, ExportError> lock_folder(const std::filesystem::path& folder,
                                             UndoLists& undo) {
  auto lock = fs::FolderLock::take(folder);
  if (!lock) return std::unexpected(ExportError::io(folder, lock.error()));
  for (const auto& held : undo.locks) {
    // Taken already under another spelling; a second descriptor would contend with it.
    if (held.folder() == lock->folder()) return {};
  }
  switch (lock->outcome()) {
    case fs::FolderLock::Outcome::Busy:
      std::erase(undo.created_folders, folder);
      return std::unexpected(ExportError::folder_busy(folder));
    case fs::FolderLock::Outcome::Held:
    case fs::FolderLock::Outcome::NotOffered: break;
  }
  undo.locks.push_back(std::move(*lock));
  return {};
}

// Something an interrupted run may have left stands at one of the file's hidden names.
bool leftover_of(const PlannedFile& file) {
  if (fs::lookup_no_follow(file.temp) != fs::EntryKind::Missing) return true;
  for (size_t slot = 0; slot < kSetAsideSlots; ++slot) {
    if (fs::lookup_no_follow(set_aside_path(file.final_path, slot)) != fs::EntryKind::Missing) {
      return true;
    }
  }
  return false;
}

// Moves `from`, an old file of final_path, into the first free set-aside slot of that
// name, never over a copy that waits in one; gives the slot's path.
std::expected<std::filesystem::path, std::error_code> set_aside_in_free_slot(
    const std::filesystem::path& from, const std::filesystem::path& final_path) {
  for (size_t slot = 0; slot < kSetAsideSlots; ++slot) {
    std::filesystem::path aside = set_aside_path(final_path, slot);
    if (aside == from) return aside;
    auto moved = fs::move_noreplace(from, aside);
    if (moved) return aside;
    if (moved.error() != std::errc::file_exists) return std::unexpected(moved.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo) {
  // Missing ancestors, inner first; a lookup that fails for any reason counts as missing.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty() && !fs::exists_following(p);) {
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs::make_dir(*it);
    if (!made) return std::unexpected(ExportError::io(folder, made.error()));
    if (*made) undo.created_folders.push_back(*it);
  }
  return {};
}

std::expected<void, ExportError> claim_folder(const std::filesystem::path& folder,
                                              UndoLists& undo) {
  if (auto r = create_folder(folder, undo); !r) return r;
  return lock_folder(folder, undo);
}

bool holds_folder(const UndoLists& undo, const std::filesystem::path& folder) {
  const std::optional<fs::FileId> id = fs::id_following(folder);
  if (!id) return false;
  for (const auto& held : undo.locks) {
    if (held.folder() == *id) return held.outcome() == fs::FolderLock::Outcome::Held;
  }
  return false;
}

std::expected<std::vector<std::filesystem::path>, ExportError> finish_interrupted(
    const ExportPlan& plan, bool overwrite, UndoLists& undo) {
  const std::vector<PlannedFile> files = planned_files(plan);
  for (const PlannedFile& file : files) {
    if (!leftover_of(file)) continue;
    if (auto r = lock_folder(folder_of(file), undo); !r) return std::unexpected(r.error());
  }
  std::vector<std::filesystem::path> put_back;
  for (const PlannedFile& file : files) {
    if (!holds_folder(undo, folder_of(file))) continue;
    // Under the lock no live export owns a file at this run's temporary names.
    fs::remove_file(file.temp);
    for (size_t slot = kSetAsideSlots; slot-- > 0;) {
      const std::filesystem::path aside = set_aside_path(file.final_path, slot);
      const std::optional<fs::RegularFile> old = fs::regular_file(aside);
      if (!old) continue;
      if (fs::lookup_no_follow(file.final_path) == fs::EntryKind::Missing) {
        // A failure leaves the copy where it is, as a run without the lock would.
        if (fs::move_noreplace(aside, file.final_path)) put_back.push_back(file.final_path);
      } else if (overwrite) {
        undo.stale_set_aside.push_back({aside, old->id});
      }
    }
  }
  return put_back;
}

std::expected<std::vector<fs::FileHold>, ExportError> make_temporaries(const ExportPlan& plan,
                                                                       UndoLists& undo) {
  std::vector<fs::FileHold> made;
  for (const PlannedFile& file : planned_files(plan)) {
    auto hold = fs::FileHold::create(file.temp);
    if (!hold) {
      return std::unexpected(ExportError::not_created(file.final_path, file.temp, hold.error()));
    }
    undo.delete_list.push_back({file.temp, hold->id()});
    made.push_back(std::move(*hold));
  }
  return made;
}

std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo) {
  for (const Rename& r : renames) {
    auto fail = [&](std::error_code err) {
      return std::unexpected(ExportError::io(r.final_path, err));
    };
    if (!r.written.named_by(r.temp)) {
      return std::unexpected(ExportError::io(
          r.final_path, "its temporary file was replaced by another program"));
    }
    const fs::FileId placed = r.written.id();
    // Once moved, the temporary name is no longer this run's to remove.
    const auto moved_in = [&] {
      std::erase_if(undo.delete_list,
                    [&](const NamedFile& f) { return f.path == r.temp && f.file == placed; });
    };
    const std::optional<fs::RegularFile> old =
        overwrite ? fs::regular_file(r.final_path) : std::nullopt;
    // Whoever could read the old file can read the new one, and nobody else; a new file
    // gets what the umask gives.
    if (auto k = r.written.open_up(old ? std::optional(old->access) : std::nullopt); !k) {
      return fail(k.error());
    }
    if (!old) {
      auto m = overwrite ? fs::move_replace(r.temp, r.final_path)
                         : fs::move_noreplace(r.temp, r.final_path);
      if (!m) return fail(m.error());
      moved_in();
      undo.delete_list.push_back({r.final_path, placed});
      continue;
    }
    // The new file takes the final name and the old one the temporary name in one step,
    // so the final name is never missing; the old file is kept until success.
    auto swapped = fs::exchange(r.temp, r.final_path);
    if (swapped) {
      moved_in();
      undo.set_aside.push_back({r.temp, old->id, r.final_path, placed});
      continue;
    }
    if (!fs::rename_flag_not_offered(swapped.error())) return fail(swapped.error());
    // No swap on this file system: set the old file aside, then move the new one in.
    auto aside = set_aside_in_free_slot(r.final_path, r.final_path);
    if (!aside) return fail(aside.error());
    undo.set_aside.push_back({std::move(*aside), old->id, r.final_path, placed});
    if (auto m = fs::move_noreplace(r.temp, r.final_path); !m) return fail(m.error());
    moved_in();
  }
  return {};
}

void delete_set_aside(const UndoLists& undo) noexcept {
  for (const SetAside& entry : undo.set_aside) fs::remove_file_if(entry.aside, entry.old_file);
  for (const NamedFile& stale : undo.stale_set_aside) fs::remove_file_if(stale.path, stale.file);
}

void rollback(const UndoLists& undo) noexcept {
  for (const NamedFile& made : undo.delete_list) fs::remove_file_if(made.path, made.file);
  for (const SetAside& entry : undo.set_aside) {
    if (fs::id_no_follow(entry.aside) != entry.old_file) continue;  // not ours to move now
    const std::optional<fs::FileId> standing = fs::id_no_follow(entry.final_path);
    if (!standing) {
      (void)fs::move_noreplace(entry.aside, entry.final_path);
    } else if (*standing == entry.placed) {
      // The old file replaces the new one in one step; its final name is never missing.
      (void)fs::move_replace(entry.aside, entry.final_path);
    } else {
      // Another program's file has the name: the old file waits aside, under a set-aside
      // name rather than a temporary one, which the next run would take for a leftover.
      (void)set_aside_in_free_slot(entry.aside, entry.final_path);
    }
  }
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it);
  }
}

}  // namespace varnalo::core::export_::detail

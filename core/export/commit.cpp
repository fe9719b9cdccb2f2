// Finishing an interrupted run, folders, temporaries, commit and rollback of an export.
#include "core/export/commit.h"

#include <algorithm>
#include <memory>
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

// Something an interrupted run may have left stands at one of the file's hidden names. A
// name that can't be looked at stops the run: it may hold such a file.
std::expected<bool, ExportError> leftover_of(const PlannedFile& file) {
  std::vector<std::filesystem::path> names = set_aside_paths(file.final_path);
  names.insert(names.begin(), file.temp);
  for (const std::filesystem::path& name : names) {
    auto kind = fs::lookup_no_follow(name);
    if (!kind) {
      return std::unexpected(ExportError::not_looked_up(file.final_path, name, kind.error()));
    }
    if (*kind != fs::EntryKind::Missing) return true;
  }
  return false;
}

// Whether anything stands at the name, as a lookup that stops the run when it can't tell.
std::expected<bool, ExportError> stands_at(const std::filesystem::path& final_path,
                                           const std::filesystem::path& name) {
  auto kind = fs::lookup_no_follow(name);
  if (!kind) return std::unexpected(ExportError::not_looked_up(final_path, name, kind.error()));
  return *kind != fs::EntryKind::Missing;
}

// Puts an old file of final_path under the first free set-aside name of it, through
// `step` (a link or a move that never replaces), never over a copy that waits in one;
// gives that name, or file_exists when every one is taken.
template <typename Step>
std::expected<std::filesystem::path, std::error_code> in_free_slot(
    const std::filesystem::path& final_path, Step step) {
  for (std::filesystem::path& aside : set_aside_paths(final_path)) {
    auto done = step(aside);
    if (done) return std::move(aside);
    if (done.error() != std::errc::file_exists) return std::unexpected(done.error());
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

std::expected<LeftBehind, ExportError> finish_interrupted(const ExportPlan& plan, bool overwrite,
                                                          UndoLists& undo) {
  const std::vector<PlannedFile> files = planned_files(plan);
  for (const PlannedFile& file : files) {
    auto left = leftover_of(file);
    if (!left) return std::unexpected(left.error());
    if (!*left) continue;
    if (auto r = lock_folder(folder_of(file), undo); !r) return std::unexpected(r.error());
  }
  LeftBehind done;
  const auto told = [&](ExportError error) {
    error.left = done;
    return std::unexpected(std::move(error));
  };
  // The set-aside copies before the temporary files: whatever stands at a temporary name,
  // every old track whose name is missing goes back first.
  for (const PlannedFile& file : files) {
    const bool held = holds_folder(undo, folder_of(file));
    const std::vector<std::filesystem::path> asides = set_aside_paths(file.final_path);
    size_t taken = 0;  // set-aside names still holding something once this is done
    for (auto it = asides.rbegin(); it != asides.rend(); ++it) {  // newest first
      const std::filesystem::path& aside = *it;
      auto old = fs::pin_regular_file(aside);
      if (!old) return told(ExportError::not_looked_up(file.final_path, aside, old.error()));
      if (!*old) {
        auto there = stands_at(file.final_path, aside);
        if (!there) return told(there.error());
        taken += *there ? 1 : 0;
        continue;
      }
      if (!held) {
        // Without the lock nothing tells an interrupted run's copy from a live one's.
        done.untouched.push_back(aside);
        ++taken;
        continue;
      }
      const fs::FileId old_id = (*old)->file.id;
      auto standing = fs::find_no_follow(file.final_path);
      if (!standing) {
        return told(ExportError::not_looked_up(file.final_path, file.final_path, standing.error()));
      }
      if (!*standing) {
        if (fs::move_noreplace(aside, file.final_path)) {
          done.put_back.push_back(file.final_path);
        } else {
          done.waiting.push_back(aside);
          ++taken;
        }
        continue;
      }
      if (**standing == old_id) {
        // Killed between the second name and the replacement: the file is in place.
        if (!fs::remove_file_if(aside, old_id)) {
          done.not_removed.push_back(aside);
          ++taken;
        }
        continue;
      }
      if (overwrite) {
        undo.stale_set_aside.push_back({aside, old_id});
        undo.pins.push_back(std::make_shared<const OwnedFd>(std::move((*old)->pin)));
      }
      done.kept_aside.push_back(aside);
      ++taken;
    }
    if (overwrite && taken == asides.size()) {
      // The old file would find no set-aside name at the commit: stop before any writing.
      auto kind = fs::lookup_no_follow(file.final_path);
      if (!kind) {
        return told(ExportError::not_looked_up(file.final_path, file.final_path, kind.error()));
      }
      if (*kind == fs::EntryKind::RegularFile) {
        return told(ExportError::aside_names_taken(file.final_path, asides));
      }
    }
  }
  for (const PlannedFile& file : files) {
    if (!holds_folder(undo, folder_of(file))) continue;
    // Under the lock no live export owns a file at this run's temporary names, and an
    // export puts nothing else there.
    if (auto removed = fs::remove_entry(file.temp); !removed) {
      return told(ExportError::leftover_not_removed(file.final_path, file.temp, removed.error()));
    }
  }
  return done;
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
    undo.pins.push_back(hold->pin());
    made.push_back(std::move(*hold));
  }
  return made;
}

std::expected<void, ExportError> commit_files(std::span<const Rename> renames, bool overwrite,
                                              UndoLists& undo) {
  // Every old file is looked at before anything moves: a look-up that fails (a full
  // descriptor table, EACCES, EIO) can't tell that no file stands there, and stops the run
  // with nothing moved. Absent: nothing stood there (or, with overwrite, nothing to keep).
  struct Old {
    std::optional<fs::PinnedFile> pinned;
    bool nothing_there = true;
  };
  std::vector<Old> olds(renames.size());
  if (overwrite) {
    for (size_t i = 0; i < renames.size(); ++i) {
      const std::filesystem::path& final_path = renames[i].final_path;
      auto pinned = fs::pin_regular_file(final_path);
      if (!pinned) return std::unexpected(ExportError::io(final_path, pinned.error()));
      if (*pinned && !(*pinned)->file.access) {
        return std::unexpected(ExportError::io(final_path, (*pinned)->file.access.error()));
      }
      if (!*pinned) {
        auto there = stands_at(final_path, final_path);
        if (!there) return std::unexpected(there.error());
        olds[i].nothing_there = !*there;
        continue;
      }
      olds[i] = {std::move(*pinned), false};
    }
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    const Rename& r = renames[i];
    std::optional<fs::PinnedFile>& old = olds[i].pinned;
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
    // Whoever could read the old file can read the new one, and nobody else; a new file
    // gets what any file made there gets.
    if (auto k = r.written.open_up(old ? std::optional(*old->file.access) : std::nullopt); !k) {
      return fail(k.error());
    }
    if (!old) {
      // What was no regular file (a link) is replaced; where nothing stood, a file that has
      // appeared since is another program's and stays.
      auto m = overwrite && !olds[i].nothing_there ? fs::move_replace(r.temp, r.final_path)
                                                   : fs::move_noreplace(r.temp, r.final_path);
      if (!m) return fail(m.error());
      moved_in();
      undo.delete_list.push_back({r.final_path, placed});
      continue;
    }
    const fs::FileId old_id = old->file.id;
    undo.pins.push_back(std::make_shared<const OwnedFd>(std::move(old->pin)));
    const auto slots_taken = [&] {
      return std::unexpected(ExportError::aside_names_taken(r.final_path, set_aside_paths(r.final_path)));
    };
    // The old file keeps its final name and gets a set-aside one too; then the new file
    // replaces it under the final name in one step, which is never missing.
    auto linked = in_free_slot(r.final_path, [&](const std::filesystem::path& aside) {
      return fs::link(r.final_path, aside);
    });
    if (linked) {
      const std::optional<fs::FileId> got = fs::id_no_follow(*linked);
      if (got != old_id) {
        // The final name came to name another file before the link: that second name
        // goes while the file keeps its final one.
        if (got && fs::id_no_follow(r.final_path) == got) fs::remove_file_if(*linked, *got);
        return std::unexpected(ExportError::replaced_meanwhile(r.final_path));
      }
      undo.set_aside.push_back({std::move(*linked), old_id, r.final_path, placed});
      if (fs::id_no_follow(r.final_path) != old_id) {
        return std::unexpected(ExportError::replaced_meanwhile(r.final_path));
      }
      if (auto m = fs::move_replace(r.temp, r.final_path); !m) return fail(m.error());
      moved_in();
      continue;
    }
    if (linked.error() == std::errc::file_exists) return slots_taken();
    if (!fs::links_not_offered(linked.error())) return fail(linked.error());
    // No hard links on this file system: move the old file aside, then the new one in.
    auto aside = in_free_slot(r.final_path, [&](const std::filesystem::path& slot) {
      return fs::move_noreplace(r.final_path, slot);
    });
    if (!aside) {
      if (aside.error() == std::errc::file_exists) return slots_taken();
      return fail(aside.error());
    }
    undo.set_aside.push_back({std::move(*aside), old_id, r.final_path, placed});
    if (auto m = fs::move_noreplace(r.temp, r.final_path); !m) return fail(m.error());
    moved_in();
  }
  return {};
}

LeftBehind delete_set_aside(const UndoLists& undo) noexcept {
  LeftBehind left;
  for (const SetAside& entry : undo.set_aside) {
    if (!fs::remove_file_if(entry.aside, entry.old_file)) left.not_removed.push_back(entry.aside);
  }
  for (const NamedFile& stale : undo.stale_set_aside) {
    if (!fs::remove_file_if(stale.path, stale.file)) left.not_removed.push_back(stale.path);
  }
  return left;
}

LeftBehind rollback(const UndoLists& undo) noexcept {
  LeftBehind left;
  for (const NamedFile& made : undo.delete_list) {
    if (!fs::remove_file_if(made.path, made.file)) left.not_removed.push_back(made.path);
  }
  for (const SetAside& entry : undo.set_aside) {
    if (fs::id_no_follow(entry.aside) != entry.old_file) continue;  // not ours to move now
    const auto standing = fs::find_no_follow(entry.final_path);
    bool back = false;
    if (standing && !*standing) {
      back = fs::move_noreplace(entry.aside, entry.final_path).has_value();
    } else if (standing && **standing == entry.placed) {
      // The old file replaces the new one in one step; its final name is never missing.
      back = fs::move_replace(entry.aside, entry.final_path).has_value();
    } else if (standing && **standing == entry.old_file) {
      // Never replaced: the set-aside name is a second one, and goes.
      if (!fs::remove_file_if(entry.aside, entry.old_file)) left.not_removed.push_back(entry.aside);
      continue;
    }
    // Else another program's file has the name (or it can't be looked at): the old file
    // waits under its set-aside name, which the next run keeps.
    if (!back) left.waiting.push_back(entry.aside);
  }
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it);
  }
  return left;
}

}  // namespace varnalo::core::export_::detail

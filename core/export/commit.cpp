// Folders, commit and rollback of an export.
#include "core/export/commit.h"

#include <optional>
#include <system_error>

#include "core/export/fs_ops.h"
#include "core/export/plan.h"

namespace varnalo::core::export_::detail {

void UndoLists::add_made(std::filesystem::path path) {
  std::lock_guard guard(made_lock_);
  delete_list.push_back(std::move(path));
}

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

bool holds_folder(const UndoLists& undo, const std::filesystem::path& folder) {
  const std::optional<fs::FileId> id = fs::id_following(folder);
  if (!id) return false;
  for (const auto& held : undo.locks) {
    if (held.folder() == *id) return held.outcome() == fs::FolderLock::Outcome::Held;
  }
  return false;
}

std::expected<void, ExportError> finish_interrupted(std::span<const std::filesystem::path> finals,
                                                    bool overwrite, UndoLists& undo) {
  std::vector<std::filesystem::path> put_back;
  for (const std::filesystem::path& final_path : finals) {
    if (!holds_folder(undo, final_path.parent_path())) continue;
    std::filesystem::path aside = set_aside_path(final_path);
    if (fs::lookup_no_follow(aside) != fs::EntryKind::RegularFile) continue;
    if (fs::lookup_no_follow(final_path) != fs::EntryKind::Missing) {
      if (overwrite) undo.stale_set_aside.push_back(std::move(aside));
      continue;
    }
    // A failure leaves the old file where it is, as a run without the lock would.
    if (fs::move_noreplace(aside, final_path)) put_back.push_back(final_path);
  }
  if (!overwrite && !put_back.empty()) {
    return std::unexpected(ExportError::exists(std::move(put_back)));
  }
  return {};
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
    if (!overwrite) {
      if (auto m = fs::move_noreplace(r.temp, r.final_path); !m) return fail(m.error());
      undo.delete_list.push_back(r.final_path);
      continue;
    }
    const std::optional<FileAccess> old = fs::regular_file_access(r.final_path);
    if (!old) {
      if (auto m = fs::move_replace(r.temp, r.final_path); !m) return fail(m.error());
      undo.delete_list.push_back(r.final_path);
      continue;
    }
    // Whoever could read the old file can read the new one, and nobody else.
    if (auto k = r.written.keep_access(*old); !k) return fail(k.error());
    // The new file takes the final name and the old one the temporary name in one step,
    // so the final name is never missing; the old file is kept until success.
    auto swapped = fs::exchange(r.temp, r.final_path);
    if (swapped) {
      std::erase(undo.delete_list, r.temp);
      undo.set_aside.emplace_back(r.temp, r.final_path);
      continue;
    }
    if (!fs::rename_flag_not_offered(swapped.error())) return fail(swapped.error());
    // No swap on this file system: set the old file aside, then move the new one in.
    std::filesystem::path aside = set_aside_path(r.final_path);
    if (auto m = fs::move_replace(r.final_path, aside); !m) return fail(m.error());
    undo.set_aside.emplace_back(std::move(aside), r.final_path);
    if (auto m = fs::move_replace(r.temp, r.final_path); !m) return fail(m.error());
  }
  return {};
}

void delete_set_aside(const UndoLists& undo) noexcept {
  for (const auto& entry : undo.set_aside) fs::remove_file(entry.first);
  for (const auto& path : undo.stale_set_aside) fs::remove_file(path);
}

void rollback(const UndoLists& undo) noexcept {
  for (const auto& path : undo.delete_list) fs::remove_file(path);
  // Each old file replaces the new one in one step; its final name is never missing.
  for (const auto& [aside, final_path] : undo.set_aside) {
    (void)fs::move_replace(aside, final_path);
  }
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it);
  }
}

}  // namespace varnalo::core::export_::detail

// The folders an export creates and locks, and its temporary files.
#include "core/export/claim.h"

#include <algorithm>
#include <utility>

namespace varnalo::core::export_::detail {

std::filesystem::path folder_of(const PlannedFile& file) {
  std::filesystem::path folder = file.final_path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::expected<bool, ExportError> lock_folder(const std::filesystem::path& folder,
                                             UndoLists& undo) {
  auto lock = fs::FolderLock::take(folder);
  if (!lock) return std::unexpected(ExportError::io(folder, lock.error()));
  for (const auto& held : undo.locks) {
    // Taken already under another spelling; a second descriptor would contend with it.
    if (held.key().same_folder(lock->key())) return held.outcome() == fs::FolderLock::Outcome::Held;
  }
  switch (lock->outcome()) {
    case fs::FolderLock::Outcome::Busy:
      std::erase(undo.created_folders, folder);
      return std::unexpected(ExportError::folder_busy(folder));
    case fs::FolderLock::Outcome::Held:
    case fs::FolderLock::Outcome::NotOffered: break;
  }
  const bool held = lock->outcome() == fs::FolderLock::Outcome::Held;
  undo.locks.push_back(std::move(*lock));
  return held;
}

std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo) {
  // Missing ancestors, inner first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty();) {
    auto there = fs::look_up(p, fs::Follow::Yes);
    if (!there) return std::unexpected(ExportError::io(folder, there.error().reason));
    if (*there) break;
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
  if (auto r = lock_folder(folder, undo); !r) return std::unexpected(r.error());
  return {};
}

std::expected<bool, fs::LookupError> holds_folder(const UndoLists& undo,
                                                  const std::filesystem::path& folder) {
  auto entry = fs::look_up(folder, fs::Follow::Yes);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return false;
  const fs::FolderLock* held = lock_on(undo.locks, folder, (*entry)->id);
  return held != nullptr && held->outcome() == fs::FolderLock::Outcome::Held;
}

const fs::FolderLock* lock_on(const std::vector<fs::FolderLock>& locks, const std::filesystem::path& folder,
                              fs::FileId id) {
  for (const auto& lock : locks) {
    if (lock.folder() == id) return &lock;
  }
  if (locks.empty()) return nullptr;
  // Where numbers are given to spellings, the folder may be held under another.
  const std::filesystem::path spelling = fs::lock_spelling(folder);
  for (const auto& lock : locks) {
    if (lock.key().same_folder({id, spelling})) return &lock;
  }
  return nullptr;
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

}  // namespace varnalo::core::export_::detail

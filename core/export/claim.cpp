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
  // Taken already under this or another spelling; a second descriptor would contend with it.
  if (!undo.locks.empty()) {
    auto taken = lock_on(undo.locks, folder);
    if (!taken && taken.error().replaced) std::erase(undo.created_folders, folder);
    if (!taken) return std::unexpected(taken.error().told(folder, folder));
    if (*taken != nullptr) return (*taken)->outcome() == fs::FolderLock::Outcome::Held;
  }
  auto lock = fs::FolderLock::take(folder);
  if (!lock) return std::unexpected(ExportError::io(folder, lock.error()));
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

std::expected<std::vector<std::filesystem::path>, fs::LookupError> missing_folders(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty();) {
    auto there = fs::look_up(p, fs::Follow::Yes);
    if (!there) return std::unexpected(there.error());
    if (*there) break;
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  return missing;
}

std::expected<void, ExportError> create_folder(const std::filesystem::path& folder,
                                               UndoLists& undo) {
  auto missing = missing_folders(folder);
  if (!missing) return std::unexpected(ExportError::io(folder, missing.error().reason));
  for (auto it = missing->rbegin(); it != missing->rend(); ++it) {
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

ExportError LockLookError::told(const std::filesystem::path& folder, const std::filesystem::path& about) const {
  if (replaced) return ExportError::folder_busy(folder);
  if (about == folder) return ExportError::io(folder, failure.reason);
  return ExportError::not_looked_up(about, failure);
}

std::expected<const fs::FolderLock*, LockLookError> lock_on(const std::vector<fs::FolderLock>& locks,
                                                            const std::filesystem::path& folder) {
  // The file a lock holds open keeps its number under any one spelling: found by the name
  // as given, it is that folder.
  auto entry = fs::look_up(folder, fs::Follow::Yes);
  if (!entry) return std::unexpected(LockLookError{false, entry.error()});
  if (!*entry) return nullptr;
  for (const auto& lock : locks) {
    if (lock.folder() == (*entry)->id) return &lock;
  }
  if (locks.empty()) return nullptr;
  auto key = fs::folder_key(folder);
  if (!key) return std::unexpected(LockLookError{false, key.error()});
  if (!*key) return nullptr;
  for (const auto& lock : locks) {
    if (lock.key().same_folder(**key)) return &lock;
  }
  // A lock held under this spelling on a folder no longer there is no lock of this one.
  for (const auto& lock : locks) {
    if (lock.outcome() == fs::FolderLock::Outcome::Held && lock.key().spelling == (*key)->spelling) {
      return std::unexpected(LockLookError{true, {}});
    }
  }
  return nullptr;
}

std::expected<bool, LockLookError> holds_folder(const UndoLists& undo, const std::filesystem::path& folder) {
  auto held = lock_on(undo.locks, folder);
  if (!held) return std::unexpected(held.error());
  return *held != nullptr && (*held)->outcome() == fs::FolderLock::Outcome::Held;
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

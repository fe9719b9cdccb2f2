// Deleting what an export kept aside, or undoing what it did, each in the folder it held.
#include "core/export/rollback.h"

#include <algorithm>

namespace varnalo::core::export_::detail {

namespace {

// Removes a hidden name while it names this run's file; tells whether it went, else what
// stays.
bool remove_hidden(const fs::Folder& folder, const std::string& name, fs::FileId file,
                   const std::filesystem::path& path, LeftBehind& left) {
  auto at = folder.look(name, fs::Follow::No);
  if (at && *at && (*at)->id != file) {
    left.not_ours.push_back(path);
    return false;
  }
  if (!at || (*at && !fs::remove_file_if(folder, name, file))) {
    left.not_removed.push_back(path);
    return false;
  }
  return at->has_value();
}

}  // namespace

LeftBehind delete_set_aside(const UndoLists& undo) noexcept {
  LeftBehind left;
  for (const SetAside& entry : undo.set_aside) {
    (void)remove_hidden(*entry.folder, entry.aside, entry.old_file, entry.aside_path, left);
  }
  for (const NamedFile& stale : undo.stale_set_aside) {
    if (remove_hidden(*stale.folder, stale.name, stale.file, stale.path, left)) left.copies_removed.push_back(stale.path);
  }
  return left;
}

namespace {

// Puts one old file back under its final name, or tells where it stays.
void put_back(const SetAside& entry, LeftBehind& left) {
  const fs::Folder& folder = *entry.folder;
  auto at = folder.look(entry.aside, fs::Follow::No);
  if (!at) {
    left.waiting.push_back(entry.aside_path);  // it may hold the old file: it stays, named
    return;
  }
  if (!*at) return;  // nothing of this run's there
  if ((*at)->id != entry.old_file) {
    left.not_ours.push_back(entry.aside_path);
    return;
  }
  const auto standing = folder.look(entry.final_name, fs::Follow::No);
  bool back = false;
  if (standing && !*standing) {
    back = fs::move_noreplace(folder, entry.aside, entry.final_name).has_value();
  } else if (standing && (*standing)->id == entry.placed) {
    if (folder.replaces_open_files()) {
      // The old file replaces the new one in one step; its final name is never missing.
      back = fs::move_replace(folder, entry.aside, entry.final_name).has_value();
    } else if (fs::move_noreplace(folder, entry.final_name, entry.temporary)) {
      // The new file, which this run holds open, can be moved but not replaced: it goes
      // back to its temporary name, the old file takes its name again, and the new one goes.
      back = fs::move_noreplace(folder, entry.aside, entry.final_name).has_value();
      if (!fs::remove_file_if(folder, entry.temporary, entry.placed)) left.not_removed.push_back(folder / entry.temporary);
    }
  } else if (standing && (*standing)->id == entry.old_file) {
    // Never replaced: the set-aside name is a second one, and goes.
    if (!fs::remove_file_if(folder, entry.aside, entry.old_file)) left.not_removed.push_back(entry.aside_path);
    return;
  }
  // Else another program's file has the name (or it can't be looked at): the old file
  // waits under its set-aside name, which the next run keeps.
  if (!back) left.waiting.push_back(entry.aside_path);
}

}  // namespace

LeftBehind rollback(UndoLists& undo) noexcept {
  LeftBehind left;
  for (const NamedFile& made : undo.delete_list) {
    if (!fs::remove_file_if(*made.folder, made.name, made.file)) left.not_removed.push_back(made.path);
  }
  for (const SetAside& entry : undo.set_aside) put_back(entry, left);
  // Through FUSE a file removed while open stays in its folder under a hidden name until
  // it is closed, and the folder is not empty until then.
  undo.pins.clear();
  // A folder this run made is its own to remove, and a lock on it may keep it standing.
  for (const KnownFolder& known : undo.folders) {
    if (!known.held) continue;
    const fs::FileId id = known.held->folder.id();
    if (std::any_of(undo.created_folders.begin(), undo.created_folders.end(),
                    [&](const MadeFolder& m) { return m.id == id; })) {
      known.held->folder.unlock();
    }
  }
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it->parent, it->name, it->id);
  }
  return left;
}

}  // namespace varnalo::core::export_::detail

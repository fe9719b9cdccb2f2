// Deleting what an export kept aside, or undoing what it did.
#include "core/export/rollback.h"

namespace varnalo::core::export_::detail {

namespace {

// Removes a hidden name while it names this run's file; tells what stays.
void remove_hidden(const std::filesystem::path& path, fs::FileId file, LeftBehind& left) {
  auto at = fs::look_up(path, fs::Follow::No);
  if (at && *at && (*at)->id != file) {
    left.not_ours.push_back(path);
  } else if (!at || (*at && !fs::remove_file_if(path, file))) {
    left.not_removed.push_back(path);
  }
}

}  // namespace

LeftBehind delete_set_aside(const UndoLists& undo) noexcept {
  LeftBehind left;
  for (const SetAside& entry : undo.set_aside) remove_hidden(entry.aside, entry.old_file, left);
  for (const NamedFile& stale : undo.stale_set_aside) remove_hidden(stale.path, stale.file, left);
  return left;
}

namespace {

// Puts one old file back under its final name, or tells where it stays.
void put_back(const SetAside& entry, LeftBehind& left) {
  auto at = fs::look_up(entry.aside, fs::Follow::No);
  if (!at) {
    left.waiting.push_back(entry.aside);  // it may hold the old file: it stays, named
    return;
  }
  if (!*at) return;  // nothing of this run's there
  if ((*at)->id != entry.old_file) {
    left.not_ours.push_back(entry.aside);
    return;
  }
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
    return;
  }
  // Else another program's file has the name (or it can't be looked at): the old file
  // waits under its set-aside name, which the next run keeps.
  if (!back) left.waiting.push_back(entry.aside);
}

}  // namespace

LeftBehind rollback(UndoLists& undo) noexcept {
  LeftBehind left;
  for (const NamedFile& made : undo.delete_list) {
    if (!fs::remove_file_if(made.path, made.file)) left.not_removed.push_back(made.path);
  }
  for (const SetAside& entry : undo.set_aside) put_back(entry, left);
  // Through FUSE a file removed while open stays in its folder under a hidden name until
  // it is closed, and the folder is not empty until then.
  undo.pins.clear();
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it);
  }
  return left;
}

}  // namespace varnalo::core::export_::detail

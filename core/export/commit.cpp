// Folders, commit and rollback of an export.
#include "core/export/commit.h"

#include "core/export/fs_ops.h"

namespace varnalo::core::export_::detail {

std::filesystem::path set_aside_path(const std::filesystem::path& final_path) {
  return final_path.parent_path() / ("." + final_path.filename().native() + ".old.part");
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
  std::vector<std::filesystem::path> created;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = fs::make_dir(*it);
    if (!made) return std::unexpected(ExportError::io(folder, made.error()));
    if (*made) created.push_back(*it);
  }
  undo.created_folders.insert(undo.created_folders.end(), created.begin(), created.end());
  return {};
}

std::expected<void, ExportError> commit_files(
    std::span<const std::pair<std::filesystem::path, std::filesystem::path>> renames,
    bool overwrite, UndoLists& undo) {
  for (const auto& [temp, final_path] : renames) {
    if (overwrite) {
      if (fs::lookup_no_follow(final_path) == fs::EntryKind::RegularFile) {
        std::filesystem::path aside = set_aside_path(final_path);
        if (auto r = fs::move_replace(final_path, aside); !r) {
          return std::unexpected(ExportError::io(final_path, r.error()));
        }
        undo.set_aside.emplace_back(std::move(aside), final_path);
      }
      if (auto r = fs::move_replace(temp, final_path); !r) {
        return std::unexpected(ExportError::io(final_path, r.error()));
      }
    } else if (auto r = fs::move_noreplace(temp, final_path); !r) {
      return std::unexpected(ExportError::io(final_path, r.error()));
    }
    undo.delete_list.push_back(final_path);
  }
  return {};
}

void delete_set_aside(const UndoLists& undo) noexcept {
  for (const auto& entry : undo.set_aside) fs::remove_file(entry.first);
}

void rollback(const UndoLists& undo) noexcept {
  for (const auto& path : undo.delete_list) fs::remove_file(path);
  for (const auto& [aside, final_path] : undo.set_aside) {
    (void)fs::move_replace(aside, final_path);
  }
  for (auto it = undo.created_folders.rbegin(); it != undo.created_folders.rend(); ++it) {
    fs::remove_empty_dir(*it);
  }
}

}  // namespace varnalo::core::export_::detail

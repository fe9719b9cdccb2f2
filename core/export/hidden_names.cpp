// The hidden names beside a final name.
#include "core/export/hidden_names.h"

#include <string>

namespace varnalo::core::export_ {

// Builds hidden sibling names by text alone, without touching the disk: each stays in the target's
// folder and puts a dot before its whole file name. The extension comes without its dot, so
// 01.flac with "flac" gives .01.flac.part.flac.
std::filesystem::path track_temp_path(const std::filesystem::path& final_path,
                                      std::string_view ext) {
  std::string name = "." + final_path.filename().native() + ".part." + std::string(ext);
  return final_path.parent_path() / name;
}

std::filesystem::path cover_temp_path(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().native() + ".part");
}

std::filesystem::path set_aside_path(const std::filesystem::path& final_path, size_t slot) {
  // Slot 0 carries no number: 01.flac gives .01.flac.old.part, while slot 2 gives
  // .01.flac.old.2.part.
  const std::string middle = slot == 0 ? ".old" : ".old." + std::to_string(slot);
  return final_path.parent_path() / ("." + final_path.filename().native() + middle + ".part");
}

std::vector<std::filesystem::path> set_aside_paths(const std::filesystem::path& final_path) {
  std::vector<std::filesystem::path> paths;
  for (size_t slot = 0; slot < kSetAsideSlots; ++slot) paths.push_back(set_aside_path(final_path, slot));
  return paths;
}

}  // namespace varnalo::core::export_

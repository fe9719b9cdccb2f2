// The hidden names beside a final name.
#include "core/hidden_names.h"
#include "core/base/path_text.h"

#include <array>
#include <string>

#include "core/base/text.h"

namespace varnalo::core {

namespace {

// The extensions of the track files an export writes, each a track temporary's last part.
constexpr std::array<std::string_view, 2> kTrackExtensions = {"flac", "wav"};
constexpr std::string_view kPart = ".part";
constexpr std::string_view kOld = ".old";

std::string slot_middle(size_t slot) {
  return slot == 0 ? std::string(kOld) : std::string(kOld) + "." + std::to_string(slot);
}

std::filesystem::path hidden(const std::filesystem::path& final_path, std::string_view suffix) {
  return final_path.parent_path() / text_path("." + name_text(final_path) + std::string(suffix));
}

// A name another file can have: not empty, not a folder's own "." or "..".
bool is_file_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// `name` is a dot, a file name and then `suffix`, in any letter case: where the file
// system ignores it (exFAT, FAT), '.A.PART' is the name '.A.part' too.
bool hides_with(std::string_view name, std::string_view suffix) {
  if (!name.starts_with('.') || name.size() < 1 + suffix.size() ||
      ascii_lower(name.substr(name.size() - suffix.size())) != suffix) {
    return false;
  }
  return is_file_name(name.substr(1, name.size() - 1 - suffix.size()));
}

}  // namespace

std::filesystem::path track_temp_path(const std::filesystem::path& final_path,
                                      std::string_view ext) {
  return hidden(final_path, std::string(kPart) + "." + std::string(ext));
}

std::filesystem::path cover_temp_path(const std::filesystem::path& target) {
  return hidden(target, kPart);
}

std::filesystem::path set_aside_path(const std::filesystem::path& final_path, size_t slot) {
  return hidden(final_path, slot_middle(slot) + std::string(kPart));
}

std::vector<std::filesystem::path> set_aside_paths(const std::filesystem::path& final_path) {
  std::vector<std::filesystem::path> paths;
  for (size_t slot = 0; slot < kSetAsideSlots; ++slot) paths.push_back(set_aside_path(final_path, slot));
  return paths;
}

bool has_hidden_form(std::string_view file_name) {
  for (std::string_view ext : kTrackExtensions) {
    if (hides_with(file_name, std::string(kPart) + "." + std::string(ext))) return true;
  }
  // A cover's temporary name; a set-aside name is one too, of the name with ".old" (or
  // ".old.N") added.
  return hides_with(file_name, kPart);
}

}  // namespace varnalo::core

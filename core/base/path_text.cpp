// Paths as text for messages and progress events.
#include "core/base/path_text.h"

#include "core/base/text.h"

namespace varnalo::core {

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string marked_path(const std::filesystem::path& path) { return mark_control_characters(display_path(path)); }

std::string terminal_path(const std::filesystem::path& path) { return terminal_text(marked_path(path)); }

std::string terminal_file_name(const std::filesystem::path& path) {
  return terminal_path(path.has_filename() ? path.filename() : path);
}

std::string display_file_name(const std::filesystem::path& path) { return to_utf8_lossy(path.filename().native()); }

}  // namespace varnalo::core

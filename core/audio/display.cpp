// Paths as text for messages and progress events.
#include "core/audio/display.h"

#include "core/base/text.h"

namespace varnalo::core::audio {

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::string display_file_name(const std::filesystem::path& path) { return to_utf8_lossy(path.filename().native()); }

}  // namespace varnalo::core::audio

// The player's view of a recording: its format, and a range of frames as floats.
#include "player/stream.h"

namespace varnalo::player {

std::expected<RecordingFormat, std::string> recording_format(const std::filesystem::path& path) {
  (void)path;
  return std::unexpected(std::string("not available yet"));
}

std::expected<std::pair<RecordingFormat, std::vector<float>>, std::string> read_recording_range(
    const std::filesystem::path& path, std::uint64_t first_frame, std::uint64_t end_frame) {
  (void)path;
  (void)first_frame;
  (void)end_frame;
  return std::unexpected(std::string("not available yet"));
}

}  // namespace varnalo::player

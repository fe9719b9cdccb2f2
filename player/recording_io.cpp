// The player's view of a recording: its format, and a range of frames as floats.
#include "core/audio/reader.h"
#include "player/stream.h"

namespace varnalo::player {

// Opens the recording anew on each call and drops the reader on return; a failure keeps only the
// error's message text.
std::expected<RecordingFormat, std::string> recording_format(const std::filesystem::path& path) {
  auto reader = core::audio::open_recording(path);
  if (!reader) return std::unexpected(reader.error().message());
  const auto& info = reader->audio_info();
  return RecordingFormat{info.sample_rate, info.channels};
}

// The format comes from the same read as the samples, so the pair needs no separate
// recording_format call.
std::expected<std::pair<RecordingFormat, std::vector<float>>, std::string> read_recording_range(
    const std::filesystem::path& path, std::uint64_t first_frame, std::uint64_t end_frame) {
  auto range = core::audio::read_frames_f32(path, first_frame, end_frame);
  if (!range) return std::unexpected(range.error().message());
  // Without the move, the whole sample buffer would be copied into the pair.
  return std::pair{RecordingFormat{range->first.sample_rate, range->first.channels},
                   std::move(range->second)};
}

}  // namespace varnalo::player

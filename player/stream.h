// Everything the player thread does with audio: one output stream on the default
// device, the queued samples the data callback hands out, and how far it has got.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "player/audio_output.h"
#include "player/device.h"

namespace varnalo::player {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

// Shared by the player thread and the data callback.
struct StreamBuffer {
  struct Queued {
    std::vector<float> samples;  // interleaved, used_channels per frame
    std::size_t next_sample = 0;
  };

  StreamBuffer(Instant base, Clock clock_) : base_time(base), clock(std::move(clock_)) {}

  // Milliseconds since base_time: whole seconds x 1000 + whole milliseconds.
  std::uint64_t now_ms() const;

  const Instant base_time;
  const Clock clock;
  std::mutex queue_mutex;
  std::optional<Queued> queue;  // guarded by queue_mutex
  std::atomic<std::uint64_t> frames_played{0};
  std::atomic<std::uint64_t> last_callback_ms{0};
  std::atomic<bool> finished{true};
};

struct CurrentPlay {
  std::uint64_t recording_index = 0;
  std::uint64_t first_frame = 0;
  double rate_ratio = 1.0;  // recording rate / stream rate
};

struct OpenOutput {
  std::unique_ptr<OutputStream> stream;
  ChosenOutput config;
  std::shared_ptr<std::atomic<bool>> stream_failed;
  std::optional<std::string> device_name;
  std::uint32_t requested_rate = 0;
  std::uint16_t requested_channels = 0;
  std::uint16_t used_channels = 0;
  bool paused = false;
};

struct PlayerThreadState {
  std::optional<CurrentPlay> current_play;
  std::optional<OpenOutput> output;
  std::vector<std::filesystem::path> recordings;
  std::optional<Instant> idle_since;
  std::shared_ptr<StreamBuffer> buffer;
  AudioService* audio = nullptr;  // outlives the state
  Clock clock;
};

// The recording seam: the format of a recording, and frames [first, end) as floats.
struct RecordingFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};
std::expected<RecordingFormat, std::string> recording_format(const std::filesystem::path& path);
std::expected<std::pair<RecordingFormat, std::vector<float>>, std::string> read_recording_range(
    const std::filesystem::path& path, std::uint64_t first_frame, std::uint64_t end_frame);

PlayerThreadState init_player_state(std::vector<std::filesystem::path> recordings,
                                    AudioService& audio, Clock clock);

// Absent: playing, or nothing to play. Else the failure's text.
std::optional<std::string> load_and_play(PlayerThreadState& state, std::uint64_t recording_index,
                                         std::uint64_t first_frame, std::uint64_t end_frame);
void stop_output(PlayerThreadState& state);
std::optional<std::pair<std::uint64_t, std::uint64_t>> output_position(
    const PlayerThreadState& state);

struct OpenedFormat {
  double rate_ratio = 1.0;
  std::uint16_t used_channels = 0;
};
std::expected<OpenedFormat, std::string> open_output_stream(PlayerThreadState& state,
                                                            std::uint32_t sample_rate,
                                                            std::uint16_t channels);

// The data callback: silence, then as many whole frames of the queue as fit.
void fill_output(StreamBuffer& buffer, std::uint16_t stream_channels, std::uint16_t used_channels,
                 std::span<float> block);
// The error callback: marks the stream for replacement when the device or host went away.
void on_stream_error(std::atomic<bool>& stream_failed, StreamErrorKind kind);

// Milliseconds since the last callback, 0 when the clock reads earlier.
std::uint64_t ms_since_last_callback(const StreamBuffer& buffer);

}  // namespace varnalo::player

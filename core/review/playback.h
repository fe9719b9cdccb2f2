// The playback interface the review holds: play a stretch of one recording, stop, and
// report where the sound is. The player thread implements it; tests use fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnalo::core::review {

struct PlaybackPosition {
  std::uint64_t recording_index = 0;
  std::uint64_t frame = 0;  // in the recording's own sample rate
};

class Playback {
 public:
  virtual ~Playback() = default;  // destroying a Playback ends its player

  // Plays frames [first_frame, end_frame) of a recording; blocks until the player answers,
  // for a bounded time (a hung audio output is answered as a failure).
  // Absent when playback started (or there was nothing to play), else the failure's text.
  virtual std::optional<std::string> play_range(std::uint64_t recording_index,
                                                std::uint64_t first_frame,
                                                std::uint64_t end_frame) = 0;
  virtual void stop_playback() = 0;
  // Present exactly while something plays. Never blocks.
  virtual std::optional<PlaybackPosition> playback_position() const = 0;
};

}  // namespace varnalo::core::review

// Where the music of a stretch of a recording starts and ends, past lead-in and run-out noise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/envelope.h"

namespace varnalo::core::audio {

// Seconds from the start of the recording; both at most its duration.
struct MusicSpan {
  double start = 0.0;
  double end = 0.0;
  bool start_moved = false;  // the start was moved past steady lead-in groove noise

  bool operator==(const MusicSpan&) const = default;
};

// Windows [start, end) of continuous music.
struct MusicRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const MusicRegion&) const = default;
};

// The music regions of the windows [from, to): pauses under 0.5 s inside the music do
// not split it, and regions under 1 s are dropped.
std::vector<MusicRegion> music_regions(double window_secs, std::span<const std::uint8_t> mask, std::uint64_t from,
                                       std::uint64_t to);

// The music of the stretch [start_secs, end_secs); absent when there is none.
std::optional<MusicSpan> trim_side(const Envelope& envelope, const LevelStats& stats,
                                   std::span<const std::uint8_t> mask, double start_secs, double end_secs);

}  // namespace varnalo::core::audio

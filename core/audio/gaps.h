// The quiet mask of an envelope and the pauses (gaps) found in it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/audio/envelope.h"

namespace varnalo::core::audio {

// One byte per envelope window: 1 where the window is quiet.
using QuietMask = std::vector<std::uint8_t>;

// A maximal stretch of equal mask values, windows [start, end).
struct Run {
  std::uint64_t start = 0;
  std::uint8_t value = 0;
  std::uint64_t end = 0;

  bool operator==(const Run&) const = default;
};

// A detected pause, in seconds; score is its depth in dB (20 or more: full strength).
struct Gap {
  double start = 0.0;
  double end = 0.0;
  float score = 0.0F;

  bool operator==(const Gap&) const = default;
};

// The runs of a mask, in order, covering it completely.
std::vector<Run> run_lengths(std::span<const std::uint8_t> mask);

QuietMask quiet_mask(const Envelope& envelope, const LevelStats& stats);

// The pauses in ascending order; they neither overlap nor touch.
std::vector<Gap> find_gaps(const Envelope& envelope, const LevelStats& stats, std::span<const std::uint8_t> mask);

}  // namespace varnalo::core::audio

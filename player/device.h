// Choosing an output configuration for a recording, and converting its samples to
// the stream's channels and rate.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "player/audio_output.h"

namespace varnalo::player {

struct ChosenOutput {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // The buffer size is always the platform's default, so it is not stored.
  std::uint16_t used_channels = 0;  // min(channels, 2)

  friend bool operator==(const ChosenOutput&, const ChosenOutput&) = default;
};

std::expected<ChosenOutput, std::string> choose_output_config(OutputDevice& device,
                                                              std::uint32_t sample_rate,
                                                              std::uint16_t channels);

// Interleaved samples with `source_channels` per frame, to `target_channels` per frame
// at the rate given by rate_ratio (source rate / target rate), by linear interpolation.
std::vector<float> convert_samples(std::span<const float> samples, std::uint16_t source_channels,
                                   std::uint16_t target_channels, double rate_ratio);

}  // namespace varnalo::player

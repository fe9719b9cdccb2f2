// Output configuration choice and sample conversion for playback.
#include "player/device.h"

#include <algorithm>

#include "core/base/saturate.h"

namespace varnalo::player {

// Picks a float configuration from the device's list, then reshapes samples to fit a chosen
// channel count and rate. An exact rate match is preferred; otherwise the fallback sets a rate the
// recording must be resampled to. Neither function keeps state between calls.
std::expected<ChosenOutput, std::string> choose_output_config(OutputDevice& device,
                                                              std::uint32_t sample_rate,
                                                              std::uint16_t channels) {
  auto configs = device.output_configs();
  if (!configs) return std::unexpected(configs.error());

  std::vector<OutputConfig> floats;
  for (const OutputConfig& c : *configs) {
    if (c.format == SampleFormat::F32) floats.push_back(c);
  }
  if (floats.empty()) return std::unexpected(std::string("the audio device doesn't take float samples"));

  ChosenOutput chosen;
  bool found = false;
  for (const OutputConfig& c : floats) {
    // The first match in the device's order wins, even with more channels than asked: a mono
    // recording can get a stereo configuration.
    if (c.channels >= channels && c.min_rate <= sample_rate && sample_rate <= c.max_rate) {
      chosen.channels = c.channels;
      chosen.sample_rate = sample_rate;
      found = true;
      break;
    }
  }
  if (!found) {
    // The highest top rate wins; among equals the last one in the device's order.
    const OutputConfig* best = &floats.front();
    for (const OutputConfig& c : floats) {
      if (c.max_rate >= best->max_rate) best = &c;
    }
    // The fallback ignores the requested channel count, so this may be fewer than the recording
    // has.
    chosen.channels = best->channels;
    chosen.sample_rate = best->max_rate;
  }
  chosen.used_channels = std::min<std::uint16_t>(chosen.channels, 2);
  return chosen;
}

std::vector<float> convert_samples(std::span<const float> samples, std::uint16_t source_channels,
                                   std::uint16_t target_channels, double rate_ratio) {
  if (source_channels == 0 || target_channels == 0) return {};
  const std::size_t S = source_channels;
  const std::size_t T = target_channels;
  // Integer division drops an incomplete last frame: 7 stereo samples count as 3 frames.
  const std::uint64_t F = samples.size() / S;
  if (S == T && rate_ratio == 1.0) {
    return std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(F * S));
  }
  if (F == 0) return {};

  // A ratio of 0.5 doubles the frames, so 3 become 6; the ratio must be above zero.
  const double frames_out = static_cast<double>(F) / rate_ratio;
  const std::uint64_t N = core::saturate_frame(frames_out);

  auto mean_of = [&](std::uint64_t frame) {
    // Negative zero leaves every addend unchanged, including another negative zero, whose sign
    // +0.0f would lose.
    float sum = -0.0f;
    for (std::size_t ch = 0; ch < S; ++ch) sum += samples[frame * S + ch];
    return sum / static_cast<float>(S);
  };

  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(N) * T);
  for (std::uint64_t i = 0; i < N; ++i) {
    const double t = static_cast<double>(i) * rate_ratio;
    const auto k = static_cast<std::uint64_t>(t);
    const auto f = static_cast<float>(t - static_cast<double>(k));
    const std::uint64_t a = std::min(k, F - 1);
    // Past the last frame both neighbours are that frame, so its value is held: with F = 3 and t =
    // 2.5, a and b are both 2.
    const std::uint64_t b = std::min(k + 1, F - 1);
    for (std::size_t c = 0; c < T; ++c) {
      float A = 0.0f;
      float B = 0.0f;
      // With fewer target channels, each one gets the average of all source channels.
      if (T < S) {
        A = mean_of(a);
        B = mean_of(b);
      } else {
        // Extra target channels repeat the last source channel, so mono fills both sides of a
        // stereo stream.
        const std::size_t ch = std::min(c, S - 1);
        A = samples[a * S + ch];
        B = samples[b * S + ch];
      }
      out.push_back((B - A) * f + A);
    }
  }
  return out;
}

}  // namespace varnalo::player

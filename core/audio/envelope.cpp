// Level envelope in one pass over the samples, and the floor/median/threshold statistics.
#include "core/audio/envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace varnalo::core::audio {

namespace {

constexpr std::uint64_t kBlockFrames = 65536;
// Reserve at most this many levels up front: the frame count is only the header's claim.
constexpr std::size_t kReserveLimit = std::size_t{1} << 20;

std::uint32_t total_order_key(float f) {
  const auto b = std::bit_cast<std::uint32_t>(f);
  return (b & 0x80000000U) != 0 ? ~b : (b | 0x80000000U);
}

float window_level(double sum, std::uint64_t count) {
  const double mean = sum / static_cast<double>(count);
  if (!(mean > 0.0)) return kSilenceDb;
  return std::max(static_cast<float>(10.0 * std::log10(mean)), kSilenceDb);
}

std::uint64_t saturating_whole(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Running state of the windows; sums in sample order, as the levels must be reproducible.
struct Accumulator {
  std::uint64_t window_samples = 1;
  double sum = 0.0;
  std::uint64_t count = 0;
  std::vector<float>* levels = nullptr;

  template <typename Square>
  void add(std::size_t n, Square&& square) {
    std::size_t i = 0;
    while (i < n) {
      const std::size_t room = static_cast<std::size_t>(window_samples - count);
      const std::size_t stop = std::min(n, i + room);
      double s = sum;
      for (std::size_t k = i; k < stop; ++k) s += square(k);
      sum = s;
      count += stop - i;
      i = stop;
      if (count == window_samples) close();
    }
  }

  void close() {
    levels->push_back(window_level(sum, count));
    sum = 0.0;
    count = 0;
  }
};

}  // namespace

std::uint64_t window_frames(std::uint32_t sample_rate) {
  const double w = std::round(0.01 * static_cast<double>(sample_rate));
  return std::max<std::uint64_t>(saturating_whole(w), 1);
}

std::uint64_t secs_to_windows(double secs, double window_secs) {
  return saturating_whole(std::round(secs / window_secs));
}

bool total_order_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

std::optional<float> median_level(std::span<const float> levels) {
  if (levels.empty()) return std::nullopt;
  std::vector<float> copy(levels.begin(), levels.end());
  const auto mid = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
  std::nth_element(copy.begin(), mid, copy.end(), total_order_less);
  return *mid;
}

std::expected<Envelope, AudioError> compute_envelope(SampleReader& reader, const EnvelopeProgress& progress) {
  const AudioInfo info = reader.audio_info();
  const std::uint64_t w = window_frames(info.sample_rate);
  const std::uint64_t channels = info.channels == 0 ? 1 : info.channels;
  const double scale = info.format == SampleFormat::Int ? std::ldexp(1.0, 1 - static_cast<int>(info.bits_per_sample)) : 1.0;

  Envelope env;
  env.levels.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.frames / w + 1, kReserveLimit)));
  Accumulator acc{w * channels, 0.0, 0, &env.levels};
  double peak = 0.0;
  std::uint64_t frames_done = 0;

  for (;;) {
    auto block = reader.read_frames(kBlockFrames);
    if (!block) return std::unexpected(block.error());
    if (block->is_end()) break;
    std::size_t samples = 0;
    if (const auto* ints = std::get_if<SampleBlock::Int>(&block->value)) {
      const std::int32_t* v = ints->samples.data();
      samples = ints->samples.size();
      std::int64_t max_abs = 0;
      for (std::size_t k = 0; k < samples; ++k) max_abs = std::max(max_abs, std::abs(std::int64_t{v[k]}));
      peak = std::max(peak, static_cast<double>(max_abs) * scale);
      acc.add(samples, [&](std::size_t k) {
        const double x = static_cast<double>(v[k]) * scale;
        return x * x;
      });
    } else if (const auto* floats = std::get_if<SampleBlock::Float>(&block->value)) {
      const float* v = floats->samples.data();
      samples = floats->samples.size();
      for (std::size_t k = 0; k < samples; ++k) {
        const double a = std::fabs(static_cast<double>(v[k]));
        if (a > peak) peak = a;  // a NaN sample leaves the peak unchanged
      }
      acc.add(samples, [&](std::size_t k) {
        const double x = static_cast<double>(v[k]);
        return x * x;
      });
    }
    frames_done += samples / channels;
    if (progress && !progress(frames_done)) return std::unexpected(AudioError::cancelled());
  }
  if (acc.count > 0) acc.close();
  env.window_secs = static_cast<double>(w) / static_cast<double>(info.sample_rate);
  env.duration_secs = static_cast<double>(info.frames) / static_cast<double>(info.sample_rate);
  env.peak = peak;
  return env;
}

LevelStats level_stats(const Envelope& envelope) {
  const std::vector<float>& levels = envelope.levels;
  const std::size_t n = levels.size();
  std::vector<float> sorted(levels);
  std::sort(sorted.begin(), sorted.end(), total_order_less);

  LevelStats stats;
  stats.median = n == 0 ? kSilenceDb : sorted[n / 2];

  const std::uint64_t per_chunk = std::max<std::uint64_t>(saturating_whole(std::round(1.0 / envelope.window_secs)), 1);
  std::optional<float> floor;
  if (per_chunk <= n) {
    const auto c = static_cast<std::size_t>(per_chunk);
    const float lowest_allowed = stats.median - 45.0F;
    std::vector<float> chunk(c);
    for (std::size_t start = 0; start + c <= n; start += c) {
      const auto first = levels.begin() + static_cast<std::ptrdiff_t>(start);
      // "not below" rather than ">=" so that NaN disqualifies too.
      const bool qualifies = std::all_of(first, first + static_cast<std::ptrdiff_t>(c), [&](float l) {
        return !std::isnan(l) && !(l < lowest_allowed);
      });
      if (!qualifies) continue;
      std::copy(first, first + static_cast<std::ptrdiff_t>(c), chunk.begin());
      const auto mid = chunk.begin() + static_cast<std::ptrdiff_t>(c / 2);
      std::nth_element(chunk.begin(), mid, chunk.end(), total_order_less);
      if (!floor || total_order_less(*mid, *floor)) floor = *mid;
    }
  }
  if (!floor) {
    floor = n == 0 ? kSilenceDb : sorted[static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * 0.02))];
  }
  stats.floor = *floor;
  const float spread = (stats.median - stats.floor) * 0.3F + stats.floor;
  stats.threshold = std::fmin(stats.median - 10.0F, std::fmax(stats.floor + 6.0F, spread));
  return stats;
}

}  // namespace varnalo::core::audio

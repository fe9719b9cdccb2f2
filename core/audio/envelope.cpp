// Level envelope in one pass over the samples, and the floor/median/threshold statistics.

// The sample loops here are the analysis's hot path: core/CMakeLists.txt builds this file
// with GCC's cheap vectorisation cost model. Results do not change: sums keep their order.

#include "core/audio/envelope.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/audio/sample_decode.h"
#include "core/base/saturate.h"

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

// Running state of the windows. Each window's sum runs in sample order, so the levels are
// reproducible; windows are independent, so whole ones inside a block are summed eight at a
// time for speed.
class Accumulator {
 public:
  Accumulator(std::uint64_t window_samples, std::vector<float>& levels)
      : window_(static_cast<std::size_t>(window_samples)), levels_(levels) {}

  // square(k) gives the square of sample k of the block.
  template <typename Square>
  void add(std::size_t n, const Square& square) {
    std::size_t i = 0;
    if (count_ > 0) {
      const std::size_t stop = std::min(n, i + (window_ - count_));
      double s = sum_;
      for (std::size_t k = i; k < stop; ++k) s += square(k);
      sum_ = s;
      count_ += stop - i;
      i = stop;
      if (count_ < window_) return;
      close();
    }
    const std::size_t w = window_;
    while (n - i >= 8 * w) {
      double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
      for (std::size_t k = i; k < i + w; ++k) {
        a0 += square(k);
        a1 += square(k + w);
        a2 += square(k + 2 * w);
        a3 += square(k + 3 * w);
        a4 += square(k + 4 * w);
        a5 += square(k + 5 * w);
        a6 += square(k + 6 * w);
        a7 += square(k + 7 * w);
      }
      for (const double s : {a0, a1, a2, a3, a4, a5, a6, a7}) levels_.push_back(window_level(s, w));
      i += 8 * w;
    }
    while (n - i >= window_) {
      double s = 0.0;
      for (std::size_t k = 0; k < window_; ++k) s += square(i + k);
      levels_.push_back(window_level(s, window_));
      i += window_;
    }
    double s = 0.0;
    for (std::size_t k = i; k < n; ++k) s += square(k);
    sum_ = s;
    count_ = n - i;
  }

  // Samples still missing from the open window (a whole window when none is open).
  std::size_t room() const { return window_ - count_; }

  // Closes a partly filled last window: it is as loud as what it holds.
  void finish() {
    if (count_ > 0) close();
  }

 private:
  void close() {
    levels_.push_back(window_level(sum_, count_));
    sum_ = 0.0;
    count_ = 0;
  }

  std::size_t window_;
  std::vector<float>& levels_;
  double sum_ = 0.0;
  std::size_t count_ = 0;
};

}  // namespace

std::uint64_t window_frames(std::uint32_t sample_rate) {
  const double w = std::round(0.01 * static_cast<double>(sample_rate));
  return std::max<std::uint64_t>(saturate_frame(w), 1);
}

std::uint64_t secs_to_windows(double secs, double window_secs) {
  return saturate_frame(std::round(secs / window_secs));
}

bool total_order_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

std::optional<float> median_level(std::span<const float> levels) {
  if (levels.empty()) return std::nullopt;
  std::vector<float> copy(levels.begin(), levels.end());
  const auto mid = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
  std::nth_element(copy.begin(), mid, copy.end(), total_order_less);
  return *mid;
}

namespace {

// Levels and peak of the next `max_frames` frames of the reader (fewer when the data ends
// first); the windows start at the reader's position.
std::expected<EnvelopeStretch, AudioError> accumulate(SampleReader& reader, std::uint64_t max_frames,
                                                      const EnvelopeProgress& progress) {
  const AudioInfo info = reader.audio_info();
  const detail::RawLayout layout = raw_layout(reader);
  const std::uint64_t w = window_frames(info.sample_rate);
  const std::uint64_t channels = info.channels == 0 ? 1 : info.channels;
  const double scale = info.format == SampleFormat::Int ? std::ldexp(1.0, 1 - static_cast<int>(info.bits_per_sample)) : 1.0;

  EnvelopeStretch out;
  out.levels.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::min(info.frames, max_frames) / w + 1, kReserveLimit)));
  Accumulator acc(w * channels, out.levels);
  double peak = 0.0;
  std::uint64_t frames_done = 0;
  // Samples are decoded straight from the read bytes into one small reused buffer: pieces of
  // at least sixteen windows, so that whole windows can be summed side by side.
  const auto window_samples = static_cast<std::size_t>(w * channels);
  const std::size_t piece = 16 * window_samples;
  std::vector<std::int32_t> ints(layout.format == SampleFormat::Int ? 2 * piece : 0);
  std::vector<float> floats(layout.format == SampleFormat::Float ? 2 * piece : 0);

  while (frames_done < max_frames) {
    auto raw = read_raw_frames(reader, std::min(kBlockFrames, max_frames - frames_done));
    if (!raw) return std::unexpected(raw.error());
    if (raw->frames == 0) break;
    const auto samples = static_cast<std::size_t>(raw->frames * layout.channels);
    // Decoded piece by piece, so that the decoded samples stay in the processor's cache;
    // pieces end on window boundaries, so that most windows are summed side by side.
    std::size_t count = 0;
    for (std::size_t first = 0; first < samples; first += count) {
      count = std::min(samples - first, (acc.room() % window_samples) + piece);
      const unsigned char* bytes = raw->bytes + first * layout.slot_bytes;
      if (layout.format == SampleFormat::Int) {
        detail::decode_ints(bytes, count, layout, ints.data());
        const std::int32_t* v = ints.data();
        std::int32_t lo = 0;
        std::int32_t hi = 0;
        for (std::size_t k = 0; k < count; ++k) {
          lo = std::min(lo, v[k]);
          hi = std::max(hi, v[k]);
        }
        // Samples are at most 24 bits wide, so -lo cannot overflow.
        peak = std::max(peak, static_cast<double>(std::max(hi, -lo)) * scale);
        acc.add(count, [v, scale](std::size_t k) {
          const double x = static_cast<double>(v[k]) * scale;
          return x * x;
        });
      } else {
        detail::decode_floats(bytes, count, floats.data());
        const float* v = floats.data();
        for (std::size_t k = 0; k < count; ++k) {
          const double a = std::fabs(static_cast<double>(v[k]));
          if (a > peak) peak = a;  // a NaN sample leaves the peak unchanged
        }
        acc.add(count, [v](std::size_t k) {
          const double x = static_cast<double>(v[k]);
          return x * x;
        });
      }
    }
    frames_done += raw->frames;
    if (progress && !progress(frames_done)) return std::unexpected(AudioError::cancelled());
  }
  acc.finish();
  out.peak = peak;
  return out;
}

}  // namespace

std::expected<EnvelopeStretch, AudioError> envelope_stretch(SampleReader& reader, std::uint64_t first_window,
                                                            std::uint64_t end_window,
                                                            const EnvelopeProgress& progress) {
  const std::uint64_t w = window_frames(reader.audio_info().sample_rate);
  const std::uint64_t frames = reader.audio_info().frames;
  const std::uint64_t first = std::min(first_window, frames / w + 1) * w;
  if (first >= frames) return EnvelopeStretch{};
  if (auto sought = reader.seek_frame(first); !sought) return std::unexpected(sought.error());
  const std::uint64_t end = end_window > frames / w ? frames : end_window * w;
  return accumulate(reader, end > first ? end - first : 0, progress);
}

Envelope envelope_of(const AudioInfo& info, std::vector<float> levels, double peak) {
  Envelope env;
  env.levels = std::move(levels);
  env.window_secs = static_cast<double>(window_frames(info.sample_rate)) / static_cast<double>(info.sample_rate);
  env.duration_secs = static_cast<double>(info.frames) / static_cast<double>(info.sample_rate);
  env.peak = peak;
  return env;
}

std::expected<Envelope, AudioError> compute_envelope(SampleReader& reader, const EnvelopeProgress& progress) {
  auto all = accumulate(reader, std::numeric_limits<std::uint64_t>::max(), progress);
  if (!all) return std::unexpected(all.error());
  return envelope_of(reader.audio_info(), std::move(all->levels), all->peak);
}

LevelStats level_stats(const Envelope& envelope) {
  const std::vector<float>& levels = envelope.levels;
  const std::size_t n = levels.size();
  std::vector<float> sorted(levels);
  std::sort(sorted.begin(), sorted.end(), total_order_less);

  LevelStats stats;
  stats.median = n == 0 ? kSilenceDb : sorted[n / 2];

  const std::uint64_t per_chunk = std::max<std::uint64_t>(saturate_frame(std::round(1.0 / envelope.window_secs)), 1);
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

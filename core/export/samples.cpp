// Track samples: one track's frames of a recording, converted by the file's gain settings.
#include "core/export/samples.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace varnalo::core::export_ {

// Xorshift maps a zero state to zero for ever. An ordinal equal to kSeed would cancel to 0 here,
// so that one case starts from 1 instead.
DitherGenerator::DitherGenerator(std::uint64_t ordinal) : state_(ordinal ^ kSeed) {
  if (state_ == 0) state_ = 1;
}

double DitherGenerator::next() {
  std::uint64_t s = state_;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  state_ = s;
  // The product only scrambles the output; the state kept for the next call is the value before
  // it.
  const std::uint64_t r = s * 0x2545F4914F6CDD1DULL;
  // The top 53 bits fit a double exactly, so the scaled value lies in [0, 1) and never rounds up
  // to 1.
  return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
}

std::int32_t requantize_sample(double x, double scale, std::uint16_t bits, DitherGenerator& dither) {
  // Both draws come before the NaN test, so each sample uses exactly two whatever its value. The
  // dither of a later sample therefore depends only on its position, not on the data or the block
  // size.
  const double u1 = dither.next();
  const double u2 = dither.next();
  const double v = std::round((u1 + u2) + scale * x);
  // Casting a NaN to an integer is undefined, and it would slip past both comparisons below.
  if (std::isnan(v)) return 0;
  // The plan gives 16 or 24; the bound keeps the cast below defined for any width.
  const int width = std::clamp(static_cast<int>(bits), 1, 32);
  // For 16 bits the bounds are 32767 and -32768. Both are compared as doubles before the cast,
  // which would be undefined for a value outside the int32 range.
  const double hi = std::ldexp(1.0, width - 1) - 1.0;
  const double lo = -std::ldexp(1.0, width - 1);
  if (v >= hi) return static_cast<std::int32_t>(hi);
  if (v <= lo) return static_cast<std::int32_t>(lo);
  return static_cast<std::int32_t>(v);
}

// The reader is placed at `start` here, so later reads simply run on from it. An `end` at or
// before `start` gives a track of 0 frames, whose first read returns the empty block at once.
std::expected<TrackSource, audio::AudioError> open_track_source(const std::filesystem::path& path,
                                                                std::uint64_t start,
                                                                std::uint64_t end, GainSpec gain,
                                                                std::uint64_t ordinal) {
  auto reader = audio::open_recording(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  if (auto sought = reader->seek_frame(start); !sought) return std::unexpected(std::move(sought.error()));
  return TrackSource{path, gain, std::move(*reader), end > start ? end - start : 0,
                     DitherGenerator(ordinal)};
}

std::expected<audio::SampleBlock, audio::AudioError> read_track_block(TrackSource& source,
                                                                      std::uint64_t max_frames) {
  const std::uint64_t n = std::min(source.remaining, max_frames);
  if (n == 0) return audio::SampleBlock{};
  auto block = source.reader.read_frames(n);
  if (!block) return std::unexpected(std::move(block.error()));
  // Frames are still owed at this point, so an end from the reader means the recording is too
  // short.
  if (block->is_end()) {
    return std::unexpected(audio::AudioError::corrupt(source.path, "the file ends before the track does"));
  }
  // The block counts samples over all channels: 8192 stereo samples are 4096 frames. At least one
  // channel is assumed to keep the division defined.
  const std::uint64_t channels = std::max<std::uint64_t>(1, source.reader.audio_info().channels);
  auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value);
  auto* floats = std::get_if<audio::SampleBlock::Float>(&block->value);
  const std::uint64_t samples = ints != nullptr ? ints->samples.size() : floats->samples.size();
  // The inner minimum keeps the unsigned count from wrapping below 0.
  source.remaining -= std::min(source.remaining, samples / channels);

  const GainSpec& g = source.gain;
  switch (g.mode) {
    case GainSpec::kUnchanged:
      return block;
    case GainSpec::kRequantize: {
      // Integers are converted in place, while floats need a new integer block. Both go through
      // the samples in stored order, which fixes the dither each one gets.
      if (ints != nullptr) {
        for (std::int32_t& x : ints->samples) {
          x = requantize_sample(static_cast<double>(x), g.scale, g.bits, source.dither);
        }
        return block;
      }
      audio::SampleBlock::Int out;
      out.samples.resize(floats->samples.size());
      for (std::size_t i = 0; i < floats->samples.size(); ++i) {
        out.samples[i] = requantize_sample(static_cast<double>(floats->samples[i]), g.scale, g.bits,
                                           source.dither);
      }
      return audio::SampleBlock{std::move(out)};
    }
    case GainSpec::kFloatGain: {
      // Float gain never changes the sample type, so integers here are a caller's mistake and are
      // thrown, not returned as an audio error.
      if (floats == nullptr) throw std::logic_error("float gain applied to integer samples");
      for (float& x : floats->samples) x = static_cast<float>(g.scale * static_cast<double>(x));
      return block;
    }
    default:
      throw std::logic_error("unknown gain mode");
  }
}

}  // namespace varnalo::core::export_

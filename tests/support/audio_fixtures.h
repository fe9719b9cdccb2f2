// Hand-made WAV/AIFF bytes for reader tests and the fuzz corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::test::audio {

void put_le16(std::string& out, std::uint16_t v);
void put_le32(std::string& out, std::uint32_t v);
void put_be16(std::string& out, std::uint16_t v);
void put_be32(std::string& out, std::uint32_t v);
// 80-bit IEEE extended, as AIFF stores its sample rate.
void put_extended(std::string& out, double v);

struct Chunk {
  std::string id;    // four bytes
  std::string data;  // the chunk's data; a pad byte is added when its size is odd
  std::optional<std::uint32_t> size;  // the size field when it should lie
};

// "RIFF" .. "WAVE" and its chunks, sizes little-endian.
std::string riff_file(const std::vector<Chunk>& chunks);
// "FORM" .. form_type ("AIFF"/"AIFC") and its chunks, sizes big-endian.
std::string form_file(std::string_view form_type, const std::vector<Chunk>& chunks);

// A "fmt " chunk. With `valid_bits` set, the extensible form (0xFFFE) with that sub-format code.
struct WavFormat {
  std::uint16_t code = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t slot_bits = 16;
  std::optional<std::uint16_t> block;  // default: slot_bits / 8 × channels
  std::optional<std::uint16_t> valid_bits;  // extensible when set
};
Chunk fmt_chunk(const WavFormat& f);

// A COMM chunk; AIFC when `compression` is set.
struct AiffFormat {
  std::int16_t channels = 2;
  std::uint32_t frames = 0;
  std::int16_t bits = 16;
  double rate = 44100.0;
  std::optional<std::string> compression;  // "NONE", "sowt", "fl32", ...
};
Chunk comm_chunk(const AiffFormat& f);
Chunk ssnd_chunk(std::string_view samples, std::uint32_t offset = 0);

// Interleaved samples as bytes, `width` bytes each (the low bytes of each value).
std::string le_samples(std::span<const std::int32_t> samples, int width);
std::string be_samples(std::span<const std::int32_t> samples, int width);
std::string f32_samples(std::span<const float> samples);

// A plain WAV: integer samples right-aligned to `bits` in `slot_bits` slots (shifted up).
std::string simple_wav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::span<const std::int32_t> samples);
// A 16-bit stereo WAV of a sine tone, the same on both channels, at a quarter of full scale.
std::string tone_wav(std::uint32_t rate, double hertz, double seconds);
// A 32-bit float WAV (format code 3).
std::string float_wav(std::uint16_t channels, std::uint32_t rate, std::span<const float> samples);

}  // namespace varnalo::test::audio

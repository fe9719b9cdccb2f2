// Byte builders for WAV and AIFF fixtures.
#include "tests/support/audio_fixtures.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace varnalo::test::audio {

// Shifts and masks fix the byte order whatever the host's, so 0x1234 is appended as 34 12;
// put_le32 sends its low half through here first.
void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put_le16(out, static_cast<std::uint16_t>(v >> 16));
}
void put_be16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}
void put_be32(std::string& out, std::uint32_t v) {
  put_be16(out, static_cast<std::uint16_t>(v >> 16));
  put_be16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

// Takes zero or a positive finite value: no sign bit is ever set. For 44100, frexp gives an
// exponent of 16, so the stored exponent is 16 - 1 + 16383 = 0x400E and the mantissa is 0xAC44
// followed by 48 zero bits.
void put_extended(std::string& out, double v) {
  if (v == 0.0) {
    out.append(10, '\0');
    return;
  }
  int exp = 0;
  const double frac = std::frexp(v, &exp);  // v = frac × 2^exp, 0.5 <= frac < 1
  // With frac at least 0.5 the top bit is always set, which is the integer bit this format stores
  // explicitly; with frac below 1 the value fits 64 bits.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 64));
  put_be16(out, static_cast<std::uint16_t>(exp - 1 + 16383));
  put_be32(out, static_cast<std::uint32_t>(mantissa >> 32));
  put_be32(out, static_cast<std::uint32_t>(mantissa & 0xFFFFFFFFU));
}

namespace {

// The outer size counts the type and the chunks, but not the magic or the size field itself.
std::string container(std::string_view magic, std::string_view type, const std::vector<Chunk>& chunks, bool little) {
  std::string body(type);
  for (const Chunk& c : chunks) {
    body += c.id;
    // An overridden size changes only the number written; the data and its padding still follow
    // the real length.
    const std::uint32_t size = c.size.value_or(static_cast<std::uint32_t>(c.data.size()));
    little ? put_le32(body, size) : put_be32(body, size);
    body += c.data;
    // The pad byte counts in the outer size but not in the chunk's own: 3 data bytes give a size
    // field of 3 and take 12 bytes in the body.
    if (c.data.size() % 2 == 1) body += '\0';
  }
  std::string out(magic);
  little ? put_le32(out, static_cast<std::uint32_t>(body.size())) : put_be32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

}  // namespace

std::string riff_file(const std::vector<Chunk>& chunks) { return container("RIFF", "WAVE", chunks, true); }
std::string form_file(std::string_view form_type, const std::vector<Chunk>& chunks) {
  return container("FORM", form_type, chunks, false);
}

Chunk fmt_chunk(const WavFormat& f) {
  std::string d;
  put_le16(d, f.valid_bits ? 0xFFFE : f.code);
  put_le16(d, f.channels);
  put_le32(d, f.rate);
  // 16-bit stereo gives 16 / 8 * 2 = 4; an overridden block also changes the byte rate below.
  const std::uint16_t block = f.block.value_or(static_cast<std::uint16_t>(f.slot_bits / 8 * f.channels));
  put_le32(d, f.rate * block);
  put_le16(d, block);
  put_le16(d, f.slot_bits);
  if (f.valid_bits) {
    // Counts the bytes that follow: 2 + 4 + 2 + 14 = 22.
    put_le16(d, 22);
    put_le16(d, *f.valid_bits);
    put_le32(d, f.channels == 2 ? 3 : 4);  // channel mask
    put_le16(d, f.code);                   // sub-format: the code, then the fixed GUID tail
    // The explicit length is needed because the literal begins with a zero byte, where a plain C
    // string would end.
    d += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return Chunk{"fmt ", d, std::nullopt};
}

Chunk comm_chunk(const AiffFormat& f) {
  std::string d;
  put_be16(d, static_cast<std::uint16_t>(f.channels));
  put_be32(d, f.frames);
  put_be16(d, static_cast<std::uint16_t>(f.bits));
  put_extended(d, f.rate);
  if (f.compression) {
    d += *f.compression;
    d += '\0';  // empty pascal-string name, padded
    d += '\0';
  }
  return Chunk{"COMM", d, std::nullopt};
}

// The offset is both declared and filled with zero bytes, so the samples start where the header
// says.
Chunk ssnd_chunk(std::string_view samples, std::uint32_t offset) {
  std::string d;
  put_be32(d, offset);
  put_be32(d, 0);
  d.append(offset, '\0');
  d += samples;
  return Chunk{"SSND", d, std::nullopt};
}

// Width must be 1 to 4, since a shift by 32 is undefined. Negative values keep their two's
// complement bytes: -2 at width 3 becomes FE FF FF.
std::string le_samples(std::span<const std::int32_t> samples, int width) {
  std::string out;
  for (const std::int32_t s : samples) {
    const auto u = static_cast<std::uint32_t>(s);
    for (int b = 0; b < width; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string be_samples(std::span<const std::int32_t> samples, int width) {
  std::string out;
  for (const std::int32_t s : samples) {
    const auto u = static_cast<std::uint32_t>(s);
    for (int b = width - 1; b >= 0; --b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string f32_samples(std::span<const float> samples) {
  std::string out;
  for (const float f : samples) put_le32(out, std::bit_cast<std::uint32_t>(f));
  return out;
}

std::string simple_wav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::span<const std::int32_t> samples) {
  WavFormat f;
  f.channels = channels;
  f.rate = rate;
  f.slot_bits = bits;
  return riff_file({fmt_chunk(f), Chunk{"data", le_samples(samples, bits / 8), std::nullopt}});
}

// A fractional last frame is dropped. The peak of 8000 out of 32768 is about -12.3 dBFS.
std::string tone_wav(std::uint32_t rate, double hertz, double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  std::vector<std::int32_t> samples;
  samples.reserve(std::size_t{frames} * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(8000.0 * std::sin(2.0 * std::numbers::pi * hertz * i / rate));
    samples.push_back(v);
    samples.push_back(v);
  }
  return simple_wav(2, rate, 16, samples);
}

std::string float_wav(std::uint16_t channels, std::uint32_t rate, std::span<const float> samples) {
  WavFormat f;
  f.code = 3;
  f.channels = channels;
  f.rate = rate;
  f.slot_bits = 32;
  return riff_file({fmt_chunk(f), {"data", f32_samples(samples), std::nullopt}});
}

}  // namespace varnalo::test::audio

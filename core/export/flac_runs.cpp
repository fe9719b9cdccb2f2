// Encoding runs of frames and renumbering their frames.
#include "core/export/flac_runs.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/export/flac_encoder.h"

namespace varnalo::core::export_::detail {

namespace {

constexpr std::array<uint8_t, 256> crc8_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> crc16_table() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) {
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}

constexpr auto kCrc8 = crc8_table();
constexpr auto kCrc16 = crc16_table();

// The CRC-16 is linear in its state: running a state through n zero bytes is a 16x16 bit
// matrix, kept here for every n that is a power of two, one column per state bit.
using Crc16Matrix = std::array<uint16_t, 16>;

constexpr uint16_t multiply(const Crc16Matrix& m, uint16_t state) {
  uint16_t out = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if ((state >> bit) & 1) out = static_cast<uint16_t>(out ^ m[static_cast<size_t>(bit)]);
  }
  return out;
}

constexpr std::array<Crc16Matrix, 40> zero_byte_powers() {
  std::array<Crc16Matrix, 40> powers{};
  for (int bit = 0; bit < 16; ++bit) {
    const auto c = static_cast<uint16_t>(1u << bit);
    powers[0][static_cast<size_t>(bit)] = static_cast<uint16_t>((c << 8) ^ kCrc16[c >> 8]);
  }
  for (size_t k = 1; k < powers.size(); ++k) {
    for (size_t bit = 0; bit < 16; ++bit) {
      powers[k][bit] = multiply(powers[k - 1], powers[k - 1][bit]);
    }
  }
  return powers;
}

constexpr auto kZeroBytePowers = zero_byte_powers();

// The state after `n` more zero bytes.
uint16_t crc16_skip_zeros(uint16_t state, uint64_t n) {
  for (size_t k = 0; n != 0 && state != 0; ++k, n >>= 1) {
    if (n & 1) state = multiply(kZeroBytePowers[k], state);
  }
  return state;
}

// FLAC's header CRC: polynomial x^8 + x^2 + x + 1, initial 0.
uint8_t crc8(std::span<const uint8_t> bytes) {
  uint8_t c = 0;
  for (uint8_t b : bytes) c = kCrc8[c ^ b];
  return c;
}

// FLAC's frame CRC: polynomial x^16 + x^15 + x^2 + 1, initial 0.
uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t c = 0;
  for (uint8_t b : bytes) c = static_cast<uint16_t>((c << 8) ^ kCrc16[(c >> 8) ^ b]);
  return c;
}

// Length of the UTF-8-style coded number that starts with `lead`; 0 when invalid.
size_t coded_length(uint8_t lead) {
  if ((lead & 0x80) == 0) return 1;
  for (size_t n = 2; n <= 7; ++n) {
    const auto mask = static_cast<uint8_t>(0xFF << (7 - n));  // n leading ones and a zero
    const auto ones = static_cast<uint8_t>(0xFF << (8 - n));
    if ((lead & mask) == ones) return n;
  }
  return 0;
}

void put_coded(uint64_t v, std::vector<uint8_t>& out) {
  if (v < 0x80) {
    out.push_back(static_cast<uint8_t>(v));
    return;
  }
  size_t n = 2;
  while (n < 7 && v >= (uint64_t{1} << (5 * n + 1))) ++n;
  out.push_back(static_cast<uint8_t>((0xFF << (8 - n)) | (v >> (6 * (n - 1)))));
  for (size_t i = n - 1; i-- > 0;) out.push_back(static_cast<uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

[[noreturn]] void bad_frame() { throw std::logic_error("FLAC encoder wrote a frame that can't be renumbered"); }

}  // namespace

void renumber_frame(std::span<const uint8_t> frame, uint64_t number, std::vector<uint8_t>& out) {
  // sync (14 bits) and the fixed-block-size flag, block size and rate codes, channels and
  // sample size, the coded frame number, then the optional size and rate fields.
  if (frame.size() < 7 || frame[0] != 0xFF || frame[1] != 0xF8) bad_frame();
  const size_t number_length = coded_length(frame[4]);
  if (number_length == 0) bad_frame();
  const uint8_t size_code = frame[2] >> 4;
  const uint8_t rate_code = frame[2] & 0x0F;
  const size_t extra = (size_code == 6 ? 1 : size_code == 7 ? 2 : 0) +
                       (rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0);
  const size_t tail = 4 + number_length + extra;  // offset of the old CRC-8
  if (frame.size() < tail + 3) bad_frame();

  const size_t start = out.size();
  out.insert(out.end(), frame.begin(), frame.begin() + 4);
  put_coded(number, out);
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(4 + number_length),
             frame.begin() + static_cast<std::ptrdiff_t>(tail));
  out.push_back(crc8(std::span<const uint8_t>(out).subspan(start)));
  // Only the header changed, so the frame's CRC moves by the CRC of the two headers'
  // difference carried through the rest of the frame: no second pass over the audio.
  const uint16_t old_header = crc16(frame.first(tail + 1));
  const uint16_t new_header = crc16(std::span<const uint8_t>(out).subspan(start));
  const uint64_t rest = frame.size() - (tail + 1) - 2;
  const auto old_crc = static_cast<uint16_t>((frame[frame.size() - 2] << 8) | frame[frame.size() - 1]);
  const auto c = static_cast<uint16_t>(old_crc ^ crc16_skip_zeros(old_header ^ new_header, rest));
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(tail + 1), frame.end() - 2);
  out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(static_cast<uint8_t>(c & 0xFF));
}

std::expected<EncodedRun, std::string> encode_run(uint32_t sample_rate, uint16_t channels,
                                                  uint16_t bits, uint64_t first_frame,
                                                  std::span<const int32_t> samples) {
  auto encoder = FlacFrameEncoder::create(sample_rate, channels, bits, first_frame);
  if (!encoder) return std::unexpected(encoder.error());
  // Frames rarely come out larger than their samples did; room for that is room enough.
  const size_t frames = samples.size() / std::max<size_t>(channels, 1) / kFlacBlockSize + 1;
  encoder->reserve_bytes(samples.size() * ((bits + 7u) / 8u) + frames * 32);
  if (auto r = encoder->encode(samples); !r) return std::unexpected(r.error());
  if (auto r = encoder->finish(); !r) return std::unexpected(r.error());

  EncodedRun run;
  run.frame_sizes.reserve(encoder->frames().size());
  for (const EncodedFrame& frame : encoder->frames()) {
    run.frame_sizes.push_back(static_cast<uint32_t>(frame.size));
    run.samples += frame.block_size;
  }
  run.bytes = encoder->take_frame_bytes();
  return run;
}

}  // namespace varnalo::core::export_::detail

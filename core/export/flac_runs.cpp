// Encoding runs of frames and renumbering their frames.
#include "core/export/flac_runs.h"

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

// t[0] is the usual byte table; t[k][b] is the CRC of byte b followed by k zero bytes, so
// eight bytes are taken in one step: the whole frame is checksummed again per frame.
constexpr std::array<std::array<uint16_t, 256>, 8> crc16_tables() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) {
      c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    t[0][static_cast<size_t>(i)] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      const uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr auto kCrc8 = crc8_table();
constexpr auto kCrc16 = crc16_tables();

// FLAC's header CRC: polynomial x^8 + x^2 + x + 1, initial 0.
uint8_t crc8(std::span<const uint8_t> bytes) {
  uint8_t c = 0;
  for (uint8_t b : bytes) c = kCrc8[c ^ b];
  return c;
}

// FLAC's frame CRC: polynomial x^16 + x^15 + x^2 + 1, initial 0.
uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t c = 0;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    c = static_cast<uint16_t>(kCrc16[7][(c >> 8) ^ p[0]] ^ kCrc16[6][(c & 0xFF) ^ p[1]] ^
                              kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^ kCrc16[3][p[4]] ^
                              kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]]);
  }
  for (; n > 0; --n, ++p) c = static_cast<uint16_t>((c << 8) ^ kCrc16[0][(c >> 8) ^ *p]);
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
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(tail + 1), frame.end() - 2);
  const uint16_t c = crc16(std::span<const uint8_t>(out).subspan(start));
  out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(static_cast<uint8_t>(c & 0xFF));
}

std::expected<EncodedRun, std::string> encode_run(uint32_t sample_rate, uint16_t channels,
                                                  uint16_t bits, uint64_t first_frame,
                                                  std::span<const int32_t> samples) {
  auto encoder = FlacFrameEncoder::create(sample_rate, channels, bits);
  if (!encoder) return std::unexpected(encoder.error());
  if (auto r = encoder->encode(samples); !r) return std::unexpected(r.error());
  if (auto r = encoder->finish(); !r) return std::unexpected(r.error());

  EncodedRun run;
  const std::span<const uint8_t> bytes = encoder->frame_bytes();
  run.frame_sizes.reserve(encoder->frames().size());
  if (first_frame == 0) run.bytes.assign(bytes.begin(), bytes.end());
  else run.bytes.reserve(bytes.size() + 8 * encoder->frames().size());
  uint64_t number = first_frame;
  for (const EncodedFrame& frame : encoder->frames()) {
    const size_t before = run.bytes.size();
    if (first_frame != 0) renumber_frame(bytes.subspan(frame.offset, frame.size), number, run.bytes);
    run.frame_sizes.push_back(static_cast<uint32_t>(first_frame == 0 ? frame.size : run.bytes.size() - before));
    run.samples += frame.block_size;
    ++number;
  }
  return run;
}

}  // namespace varnalo::core::export_::detail

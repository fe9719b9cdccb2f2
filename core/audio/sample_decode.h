// Private to core/audio: the sample layout of an open recording and decoding of its bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/audio/reader.h"

namespace varnalo::core::audio::detail {

struct RawLayout {
  SampleFormat format = SampleFormat::Int;
  std::uint16_t channels = 1;
  std::uint32_t slot_bytes = 2;  // bytes per sample in the file
  bool little_endian = true;
  int shift = 0;  // slot bits - meaningful bits
};

// Internal linkage: each file compiles its own copy with its own optimisation settings.
namespace {

template <bool Little>
inline void decode_ints_as(const unsigned char* p, std::size_t count, std::uint32_t slot, int shift, std::int32_t* out) {
  switch (slot) {
    case 2:
      for (std::size_t i = 0; i < count; ++i, p += 2) {
        const auto v = Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
        out[i] = static_cast<std::int16_t>(v) >> shift;
      }
      return;
    case 3: {
      if (count == 0) return;
      // Four-byte loads put the 24 bits at the top of a word; the arithmetic shift brings
      // them down sign-extended. The last sample is read bytewise: it has no fourth byte.
      for (std::size_t i = 0; i + 1 < count; ++i, p += 3) {
        std::uint32_t word = 0;
        std::memcpy(&word, p, 4);
        if constexpr (!Little) word = __builtin_bswap32(word);
        const std::uint32_t top = Little ? word << 8 : word & 0xFFFFFF00U;
        out[i] = (static_cast<std::int32_t>(top) >> 8) >> shift;
      }
      const std::uint32_t v = Little ? (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24)
                                     : (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8);
      out[count - 1] = (static_cast<std::int32_t>(v) >> 8) >> shift;
      return;
    }
    case 4:
      for (std::size_t i = 0; i < count; ++i, p += 4) {
        const std::uint32_t v = Little ? std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                             (std::uint32_t{p[3]} << 24)
                                       : (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                             (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        out[i] = static_cast<std::int32_t>(v) >> shift;
      }
      return;
    default:
      throw std::logic_error("sample slot width was not checked at opening");
  }
}

// Integer slots to 32-bit samples, sign-extended and right-aligned to the meaningful bits.
inline void decode_ints(const unsigned char* p, std::size_t count, const RawLayout& layout, std::int32_t* out) {
  if (layout.little_endian) {
    decode_ints_as<true>(p, count, layout.slot_bytes, layout.shift, out);
  } else {
    decode_ints_as<false>(p, count, layout.slot_bytes, layout.shift, out);
  }
}

// Little-endian 32-bit floats, as stored.
inline void decode_floats(const unsigned char* p, std::size_t count, float* out) {
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                            (std::uint32_t{p[3]} << 24);
    out[i] = std::bit_cast<float>(v);
  }
}

}  // namespace

}  // namespace varnalo::core::audio::detail

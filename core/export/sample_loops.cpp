// Per-sample packing and interleaving, vectorised.
#include "core/export/sample_loops.h"

#include <bit>
#include <cstring>

namespace varnalo::core::export_::detail {

namespace {

// On a big-endian host the bytes are swapped, so the least significant one comes first in memory
// and a plain copy of the word gives the packed order.
uint32_t to_little_endian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
  return v;
}

}  // namespace

void pack_le_samples(std::span<const int32_t> samples, uint32_t bytes_per_sample, uint8_t* out) {
  // Any width other than 2 is packed as three bytes.
  if (bytes_per_sample == 2) {
    for (int32_t s : samples) {
      auto u = static_cast<uint32_t>(s);
      *out++ = static_cast<uint8_t>(u);
      *out++ = static_cast<uint8_t>(u >> 8);
    }
  } else {
    for (int32_t s : samples) {
      const uint32_t le = to_little_endian(static_cast<uint32_t>(s));
      // Two samples write bytes 0 to 3 and 3 to 6, so six packed bytes touch seven; that is the
      // spare byte `out` needs.
      std::memcpy(out, &le, 4);
      out += 3;
    }
  }
}

void interleave_stereo(const int32_t* left, const int32_t* right, size_t frames, int32_t* out) {
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

}  // namespace varnalo::core::export_::detail

// The per-sample loops of writing and verifying a track, which run over every sample. They
// live in a file of their own so that, of the export, they alone are built with GCC's cheap
// vectorisation cost model (core/CMakeLists.txt, as are the reader's and the level
// envelope's): its -O2 default leaves loops with a remainder scalar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnalo::core::export_::detail {

// Each sample's low bytes_per_sample bytes (2 or 3), least significant first, as the MD5
// takes them. `out` has room for samples.size() * bytes_per_sample + 1 bytes: a 24-bit
// sample is stored as four bytes, the next overwriting the fourth.
void pack_le_samples(std::span<const int32_t> samples, uint32_t bytes_per_sample, uint8_t* out);

// The two channels of `frames` samples each, interleaved into `out` (2 x frames).
void interleave_stereo(const int32_t* left, const int32_t* right, size_t frames, int32_t* out);

}  // namespace varnalo::core::export_::detail

// Runs of whole frames of one track, each encoded by its own encoder and renumbered to its
// place in the stream, so that the runs of one track can be encoded side by side and still
// join into the stream that one encoder would have written.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace varnalo::core::export_::detail {

struct EncodedRun {
  std::vector<uint8_t> bytes;         // the frames in order, numbered from the run's first
  std::vector<uint32_t> frame_sizes;  // bytes of each frame, header and CRCs included
  uint64_t samples = 0;               // per channel
};

// Encodes interleaved samples as the frames numbered first_frame on. Every frame but the
// last holds 4096 samples per channel, so a run that is not the track's last holds whole
// frames only. Fails with the encoder's message.
std::expected<EncodedRun, std::string> encode_run(uint32_t sample_rate, uint16_t channels,
                                                  uint16_t bits, uint64_t first_frame,
                                                  std::span<const int32_t> samples);

// Appends `frame` to `out` with the frame number of its header replaced by `number`; the
// header's CRC-8 is computed afresh and the frame's CRC-16 moved by the header's change,
// so a frame whose CRC-16 was wrong stays wrong. The number's coded length may change. A
// frame that is not a fixed-block-size FLAC frame is a broken invariant.
void renumber_frame(std::span<const uint8_t> frame, uint64_t number, std::vector<uint8_t>& out);

}  // namespace varnalo::core::export_::detail

// The FLAC frame encoder: libFLAC's stream encoder behind a small interface that hands
// out encoded frames only. The stream header, metadata and MD5 are the writer's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace varnalo::core::export_::detail {

// Samples per channel of every frame but the last.
inline constexpr uint32_t kFlacBlockSize = 4096;

// One encoded frame; its bytes follow those of the frames before it in take_frame_bytes().
struct EncodedFrame {
  size_t size = 0;  // bytes, header and CRCs included
  uint32_t block_size = 0;
};

// One encoder per run of frames (flac_runs.h). Messages of failures are the encoder's own
// ("invalid sample rate"); the writer puts "FLAC encoder: " in front.
class FlacFrameEncoder {
 public:
  // Checks the fixed settings against the stream's format and readies the encoder. Its
  // frames are numbered from first_frame on.
  static std::expected<FlacFrameEncoder, std::string> create(uint32_t sample_rate,
                                                             uint32_t channels,
                                                             uint32_t bits_per_sample,
                                                             uint64_t first_frame = 0);

  // The same check of the settings for a stream of this format, keeping no encoder.
  static std::expected<void, std::string> check(uint32_t sample_rate, uint32_t channels,
                                                uint32_t bits_per_sample);

  FlacFrameEncoder(FlacFrameEncoder&&) noexcept;
  FlacFrameEncoder& operator=(FlacFrameEncoder&&) noexcept;
  ~FlacFrameEncoder();

  // Takes whole frames of interleaved samples. Frames the encoder completes become
  // visible in frames(); it keeps one sample of look-ahead, so a full block comes out
  // when the next samples (or finish()) arrive.
  std::expected<void, std::string> encode(std::span<const int32_t> interleaved);
  // Encodes what is still buffered, the last (possibly short) frame.
  std::expected<void, std::string> finish();

  const std::vector<EncodedFrame>& frames() const;
  // Room for this many bytes of frames, so they are not moved as they arrive.
  void reserve_bytes(size_t bytes);
  // Hands over the bytes of frames(); the frames are forgotten.
  std::vector<uint8_t> take_frame_bytes();

  struct State;

 private:
  explicit FlacFrameEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varnalo::core::export_::detail

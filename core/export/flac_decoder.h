// Reading a written FLAC file back for verification: the stream marker and metadata
// headers are walked here strictly (libFLAC itself accepts a leading ID3 tag or a doubled
// STREAMINFO), then libFLAC's decoder yields the frames.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/fd.h"

namespace varnalo::core::export_::detail {

struct FlacStreamFacts {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t bits_per_sample = 0;
  std::optional<uint64_t> total_samples;  // absent when STREAMINFO says 0 (unknown)
};

class FlacDecoder {
 public:
  // Fails with the decoder's error text: the system's wording of an I/O failure,
  // "Ill-formed FLAC stream: {}" or "A currently unsupported feature of the FLAC
  // format was encountered: {}".
  static std::expected<FlacDecoder, std::string> open(const std::filesystem::path& path);
  // The same through a descriptor opened for reading, which it takes.
  static std::expected<FlacDecoder, std::string> open(OwnedFd file);
  // The same over a whole stream held in memory, which must outlive the decoder.
  static std::expected<FlacDecoder, std::string> open_memory(std::span<const uint8_t> stream);

  FlacDecoder(FlacDecoder&&) noexcept;
  FlacDecoder& operator=(FlacDecoder&&) noexcept;
  ~FlacDecoder();

  const FlacStreamFacts& facts() const;

  // The next decoded frame as interleaved samples; empty at the end of the stream.
  // The span stays valid until the next call.
  std::expected<std::span<const int32_t>, std::string> next_frame();
  // Where the frame that next_frame() gave last begins, in samples per channel: its
  // header's frame number times the stream's block size.
  uint64_t first_sample() const;

  struct State;
  static FlacDecoder adopt(std::unique_ptr<State> state);

 private:
  explicit FlacDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varnalo::core::export_::detail

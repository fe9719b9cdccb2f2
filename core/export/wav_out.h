// The WAV writer: a RIFF/WAVE file with the tag chunks after the audio; the sizes are
// patched once the samples are written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "core/export/fs_ops.h"
#include "core/export/records.h"
#include "core/export/tags.h"

namespace varnalo::core::export_ {

// The header up to the first sample, its sizes and frame count written as 0: 44 bytes
// for 16-bit PCM, 68 for extensible (24-bit), 58 for 32-bit float with its fact chunk.
Bytes wav_header(uint16_t channels, uint32_t sample_rate, uint16_t bits, bool is_float);

// One WAV file being written. Every error names final_path.
struct WavWriter {
  std::filesystem::path final_path;
  fs::OutFile output;
  bool is_float = false;
  uint64_t fact_offset = 0;      // of the fact chunk's frame count (float only)
  uint64_t data_size_offset = 0; // of the data chunk's size
  uint64_t data_bytes = 0;
  uint16_t bits = 0;
  uint16_t channels = 0;
  std::vector<uint8_t> scratch;  // one converted block
};

// Refuses a file that would pass 4 GB (samples and tag chunks counted) before anything is
// created; then opens the file (creating it at a path given) and writes the header.
// Whatever stands at the path to create makes it fail, named in the error, and stays
// untouched.
std::expected<WavWriter, ExportError> start_wav(const std::filesystem::path& final_path,
                                                fs::NewFile file, uint32_t sample_rate,
                                                uint16_t channels, uint16_t bits, bool is_float,
                                                uint64_t frames,
                                                std::span<const SharedBytes> tag_chunks);

// Appends interleaved integer samples (2 or 3 bytes each by bits) or float samples.
std::expected<void, ExportError> write_wav_samples(WavWriter& writer,
                                                   std::span<const int32_t> samples);
std::expected<void, ExportError> write_wav_samples(WavWriter& writer,
                                                   std::span<const float> samples);

// Writes the pad byte and the tag chunks, patches the sizes, syncs and closes.
std::expected<void, ExportError> finish_wav(WavWriter& writer,
                                            std::span<const SharedBytes> tag_chunks);

}  // namespace varnalo::core::export_

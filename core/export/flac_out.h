// The FLAC container: the stream marker, both STREAMINFOs, the metadata blocks and the MD5
// are written here, around frames encoded elsewhere (flac_runs.h, flac_encoder.h) and
// handed over in runs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/export/flac_runs.h"
#include "core/export/fs_ops.h"
#include "core/export/md5.h"
#include "core/export/records.h"
#include "core/export/tags.h"

namespace varnalo::core::export_ {

struct VerifyError;
namespace detail {
class ReadBack;
}

// STREAMINFO's fields; the defaults are the placeholder values, which are also where the
// running minimum and maximum start.
struct StreamInfo {
  uint16_t min_block_size = 65535;
  uint16_t max_block_size = 0;
  uint32_t min_frame_size = 0xFFFFFFFF;  // written as 0 above 24 bits
  uint32_t max_frame_size = 0;
  uint32_t sample_rate = 0;
  uint8_t channels = 0;
  uint8_t bits_per_sample = 0;
  uint64_t total_samples = 0;
  std::array<uint8_t, 16> md5{};
};

// "fLaC" and the STREAMINFO block: 42 bytes. The block's last flag is set only when no
// metadata block follows.
std::array<uint8_t, 42> streaminfo_bytes(const StreamInfo& info, bool has_blocks);

// One FLAC file being written: the container around frames encoded elsewhere, in runs.
// Every error names final_path.
struct FlacWriter {
  std::filesystem::path final_path;
  fs::OutFile output;
  detail::Md5 md5;
  uint32_t bytes_per_sample = 2;
  std::vector<uint8_t> md5_scratch;
  StreamInfo info;
  std::vector<SharedBytes> blocks;  // those written after STREAMINFO, none empty
};

// Has the encoder check its settings for the format, opens the file (creating it at a
// path given) and writes the placeholder STREAMINFO and the blocks (empty ones dropped,
// the last flag set on the final one). Nothing is created when the encoder refuses;
// whatever stands at the path to create makes it fail, named in the error, and stays.
std::expected<FlacWriter, ExportError> start_flac(const std::filesystem::path& final_path,
                                                  fs::NewFile file, uint32_t sample_rate,
                                                  uint16_t channels, uint16_t bits,
                                                  std::span<const SharedBytes> blocks);

// Adds interleaved samples, in stream order, to the MD5.
void feed_flac_md5(FlacWriter& writer, std::span<const int32_t> samples);

// Writes a run's frames after those written so far and counts them into the stream info.
std::expected<void, ExportError> write_flac_frames(FlacWriter& writer,
                                                   const detail::EncodedRun& run);

// Completes the MD5, rewrites STREAMINFO, syncs and closes.
std::expected<void, ExportError> finish_flac(FlacWriter& writer);

// Reads back what stands before the frames, STREAMINFO as finish_flac rewrote it and the
// blocks, and compares it byte for byte with what was written. Fails with the message of
// the verification.
std::expected<void, VerifyError> verify_flac_metadata(const FlacWriter& writer,
                                                      const detail::ReadBack& file);

}  // namespace varnalo::core::export_

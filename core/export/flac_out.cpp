// The FLAC container: the stream marker, both STREAMINFOs, the metadata blocks, the
// frames handed to it and the MD5 signature.
#include "core/export/flac_out.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/export/flac_encoder.h"
#include "core/export/sample_loops.h"
#include "core/export/verify.h"

namespace varnalo::core::export_ {

namespace {

// Fills from the last byte backwards, so the lowest `bytes` bytes of value land most significant
// first and higher bits are dropped: 34 in 3 bytes becomes 00 00 22.
void put_be(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// Zero is STREAMINFO's "unknown". The placeholder minimum of 0xFFFFFFFF takes this path too, so a
// header written before any frame declares both frame sizes unknown.
uint32_t frame_size_field(uint32_t size) { return size > 0xFFFFFF ? 0 : size; }

// A metadata block's first byte as written: its type, with the last flag on the final one.
uint8_t block_head(const Bytes& block, bool last) {
  // Whatever last flag the block arrived with is cleared, since only its position in this file
  // decides it. Reading block[0] needs a block that isn't empty.
  const auto type = static_cast<uint8_t>(block[0] & 0x7F);
  return last ? static_cast<uint8_t>(type | 0x80) : type;
}

}  // namespace

std::array<uint8_t, 42> streaminfo_bytes(const StreamInfo& info, bool has_blocks) {
  std::array<uint8_t, 42> out{};
  out[0] = 'f';
  out[1] = 'L';
  out[2] = 'a';
  out[3] = 'C';
  // Block type 0 is STREAMINFO; the top bit marks it as the last metadata block.
  out[4] = has_blocks ? 0x00 : 0x80;
  put_be(&out[5], 34, 3);
  put_be(&out[8], info.min_block_size, 2);
  put_be(&out[10], info.max_block_size, 2);
  put_be(&out[12], frame_size_field(info.min_frame_size), 3);
  put_be(&out[15], frame_size_field(info.max_frame_size), 3);
  // Packs 20 bits of rate, 3 of channels less one, 5 of sample size less one and 36 of sample
  // count into 64. For 44100 Hz, stereo, 16 bits, the bytes begin 0A C4 42 F0 while the count fits
  // in 32 bits.
  uint64_t word = (uint64_t{info.sample_rate & 0xFFFFF} << 44) |
                  (uint64_t{static_cast<uint8_t>(info.channels - 1) & 0x7u} << 41) |
                  (uint64_t{static_cast<uint8_t>(info.bits_per_sample - 1) & 0x1Fu} << 36) |
                  (info.total_samples & 0xFFFFFFFFFULL);
  put_be(&out[18], word, 8);
  std::copy(info.md5.begin(), info.md5.end(), out.begin() + 26);
  return out;
}

std::expected<FlacWriter, ExportError> start_flac(const std::filesystem::path& final_path,
                                                  fs::NewFile file,
                                                  uint32_t sample_rate, uint16_t channels,
                                                  uint16_t bits,
                                                  std::span<const SharedBytes> blocks) {
  if (auto r = detail::FlacFrameEncoder::check(sample_rate, channels, bits); !r) {
    return std::unexpected(flac_encoder_error(final_path, r.error()));
  }

  // The stream's signature; without it nothing is created.
  auto md5 = detail::Md5::start();
  if (!md5) return std::unexpected(ExportError::encode(final_path, md5.error()));

  // Filtered before anything is written, because the last flags depend on the final list and the
  // loops below and in verify_flac_metadata read each block's first byte.
  std::vector<SharedBytes> kept;
  for (const SharedBytes& block : blocks) {
    if (block && !block->empty()) kept.push_back(block);
  }

  // Taken before file is moved from, as the error below still needs it.
  const std::filesystem::path temp_path = fs::path_to_create(file);
  auto opened = fs::OutFile::open(std::move(file));
  if (!opened) return std::unexpected(ExportError::not_created(final_path, temp_path, opened.error()));

  // Whole bytes per sample for the MD5 input: 16 bits or fewer take 2, anything larger 3.
  FlacWriter w{final_path, std::move(*opened), std::move(*md5), bits <= 16 ? 2u : 3u, {},
               StreamInfo{}, std::move(kept)};
  w.info.sample_rate = sample_rate;
  w.info.channels = static_cast<uint8_t>(channels);
  w.info.bits_per_sample = static_cast<uint8_t>(bits);

  auto fail = [&](std::error_code ec) {
    return std::unexpected(ExportError::io(final_path, ec));
  };
  // The header's length is fixed at 42 bytes, so finish_flac can later overwrite it in place
  // without moving the blocks or frames.
  if (auto r = w.output.write(streaminfo_bytes(w.info, !w.blocks.empty())); !r) {
    return fail(r.error());
  }
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    const Bytes& block = *w.blocks[i];
    // The head goes out on its own, so the flag can differ from the block's stored byte without
    // changing or copying the shared block.
    const uint8_t head = block_head(block, /*last=*/i + 1 == w.blocks.size());
    if (auto r = w.output.write(std::span<const uint8_t>(&head, 1)); !r) return fail(r.error());
    if (auto r = w.output.write(std::span<const uint8_t>(block).subspan(1)); !r) {
      return fail(r.error());
    }
  }
  return w;
}

void feed_flac_md5(FlacWriter& w, std::span<const int32_t> samples) {
  const size_t size = samples.size() * w.bytes_per_sample;
  w.md5_scratch.resize(size + 1);  // the packing's byte of slack
  detail::pack_le_samples(samples, w.bytes_per_sample, w.md5_scratch.data());
  // The slack byte stays out of the hash: three 24-bit samples hash 9 bytes of a 10-byte buffer.
  w.md5.update(std::span<const uint8_t>(w.md5_scratch).first(size));
}

std::expected<void, ExportError> write_flac_frames(FlacWriter& w, const detail::EncodedRun& run) {
  StreamInfo& info = w.info;
  // Sizes of 9000 and 1200 bytes in a first run give a minimum of 1200 and a maximum of 9000;
  // later runs only widen that range.
  for (uint32_t size : run.frame_sizes) {
    info.min_frame_size = std::min(info.min_frame_size, size);
    info.max_frame_size = std::max(info.max_frame_size, size);
  }
  info.total_samples += run.samples;
  if (auto r = w.output.write(run.bytes); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  return {};
}

std::expected<void, ExportError> finish_flac(FlacWriter& w) {
  // The declared block size, also for a track shorter than one block.
  w.info.min_block_size = detail::kFlacBlockSize;
  w.info.max_block_size = detail::kFlacBlockSize;
  // The digest must be complete before the header is built. It stays in info, where
  // verify_flac_metadata takes it from to rebuild the same 42 bytes.
  w.info.md5 = w.md5.finish();
  auto header = streaminfo_bytes(w.info, !w.blocks.empty());
  if (auto r = w.output.write_at(0, header); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  if (auto r = w.output.sync_and_close(); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  return {};
}

// Call it after finish_flac: the expected header is rebuilt from info, which matches the file only
// once the final values have been written.
std::expected<void, VerifyError> verify_flac_metadata(const FlacWriter& w,
                                                      const detail::ReadBack& file) {
  // A piece at a time, as a cover may be megabytes.
  constexpr size_t kPiece = 65536;
  std::vector<uint8_t> got;
  uint64_t at = 0;
  // Captures `at` by reference, so successive calls continue through the file and must follow the
  // order of writing. A span of 149999 bytes is compared in pieces of 65536, 65536 and 18927.
  auto same = [&](std::span<const uint8_t> meant) -> std::expected<void, VerifyError> {
    while (!meant.empty()) {
      const size_t n = std::min(meant.size(), kPiece);
      got.resize(n);
      if (auto r = file.read_at(at, got); !r) return r;
      if (std::memcmp(got.data(), meant.data(), n) != 0) {
        return std::unexpected(VerifyError::differs(detail::kMetadataDiffers));
      }
      at += n;
      meant = meant.subspan(n);
    }
    return {};
  };
  if (auto r = same(streaminfo_bytes(w.info, !w.blocks.empty())); !r) return r;
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    const Bytes& block = *w.blocks[i];
    // Computed as in start_flac, since the byte in the file may differ from the block's own first
    // byte.
    const uint8_t head = block_head(block, /*last=*/i + 1 == w.blocks.size());
    if (auto r = same(std::span<const uint8_t>(&head, 1)); !r) return r;
    if (auto r = same(std::span<const uint8_t>(block).subspan(1)); !r) return r;
  }
  return {};
}

}  // namespace varnalo::core::export_

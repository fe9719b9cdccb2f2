// RIFF/WAVE output: PCM, extensible and IEEE-float headers, samples and tag chunks.
#include "core/export/wav_out.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/export/sample_loops.h"

namespace varnalo::core::export_ {

namespace {

// Writes a WAV file in stages: start_wav checks the planned size, opens the file and writes a
// header whose sizes are zero, write_wav_samples appends audio and counts its bytes, and
// finish_wav adds the tag chunks and fills in the sizes. WavWriter carries the byte count and the
// offsets to patch from one stage to the next. Those offsets come from layout_of and must agree
// with the bytes wav_header emits. RIFF sizes are 32-bit, so the limit is tested before the file
// is opened and again before the sizes are written.
constexpr uint64_t kRiffLimit = 0xFFFFFFFF;
constexpr const char* kTooLong = "track is too long for WAV (4 GB limit)";

// The PCM sub-format of an extensible fmt chunk.
constexpr std::array<uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                   0x00, 0x38, 0x9B, 0x71};

// Lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void put_le(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_tag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Keeps only the low 32 bits, so finish_wav tests the limit before using it.
std::array<uint8_t, 4> le32(uint64_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// A null chunk counts as nothing, just as finish_wav skips it; the two must agree or the RIFF size
// would be wrong.
uint64_t chunks_length(std::span<const SharedBytes> chunks) {
  uint64_t total = 0;
  for (const SharedBytes& c : chunks) {
    if (c) total += c->size();
  }
  return total;
}

struct Layout {
  uint64_t header_size;
  uint64_t fact_offset;
  uint64_t data_size_offset;
};

// Must change together with wav_header. 16-bit: 12 bytes of RIFF/WAVE, 8 + 16 of fmt and 8 of data
// header make 44, with the data size at 40. Float: fmt ends at 38, the fact value is at 46 and the
// data size at 54. A fact_offset of 0 means there is no fact chunk.
Layout layout_of(uint16_t bits, bool is_float) {
  if (is_float) return {58, 46, 54};
  if (bits == 16) return {44, 0, 40};
  return {68, 0, 64};
}

}  // namespace

Bytes wav_header(uint16_t channels, uint32_t sample_rate, uint16_t bits, bool is_float) {
  // Bytes per frame: 24-bit stereo gives 3 * 2 = 6, so 264600 bytes per second at 44100 Hz.
  const auto block_align = static_cast<uint16_t>(bits / 8 * channels);
  const bool extensible = !is_float && bits != 16;
  Bytes out;
  out.reserve(68);
  put_tag(out, "RIFF");
  // A placeholder, like the fact value and the data size below, until finish_wav knows the
  // lengths.
  put_le(out, 0, 4);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  // The plain fmt body has 16 bytes; float adds an empty 2-byte extension size, and extensible
  // adds that size plus 22 bytes (2 + 4 + 16).
  put_le(out, is_float ? 18 : extensible ? 40 : 16, 4);
  put_le(out, is_float ? 3 : extensible ? 0xFFFE : 1, 2);
  put_le(out, channels, 2);
  put_le(out, sample_rate, 4);
  put_le(out, uint64_t{sample_rate} * block_align, 4);
  put_le(out, block_align, 2);
  put_le(out, bits, 2);
  if (extensible) {
    put_le(out, 22, 2);
    put_le(out, bits, 2);
    // The speaker mask: 4 is front centre, 3 is front left and front right.
    put_le(out, channels == 1 ? 4 : 3, 4);
    out.insert(out.end(), kPcmSubFormat.begin(), kPcmSubFormat.end());
  } else if (is_float) {
    put_le(out, 0, 2);
    put_tag(out, "fact");
    put_le(out, 4, 4);
    put_le(out, 0, 4);
  }
  put_tag(out, "data");
  put_le(out, 0, 4);
  return out;
}

std::expected<WavWriter, ExportError> start_wav(const std::filesystem::path& final_path,
                                                fs::NewFile file,
                                                uint32_t sample_rate, uint16_t channels,
                                                uint16_t bits, bool is_float, uint64_t frames,
                                                std::span<const SharedBytes> tag_chunks) {
  const Layout layout = layout_of(bits, is_float);
  // A frame is at least 2 bytes, so more frames than the limit can't fit, and fewer
  // can't overflow the sums below.
  const uint64_t frame_bytes = uint64_t{bits} / 8 * channels;
  const uint64_t sample_bytes = frames <= kRiffLimit ? frames * frame_bytes : 0;
  // An odd data chunk takes a pad byte: 3 frames of 24-bit mono are 9 bytes, so 68 + 9 + 1 = 78
  // without tags. The RIFF size leaves out the first 8 bytes of the file, hence the 8 subtracted
  // below.
  const uint64_t file_size =
      layout.header_size + sample_bytes + (sample_bytes & 1) + chunks_length(tag_chunks);
  if (frames > kRiffLimit || file_size - 8 > kRiffLimit) {
    return std::unexpected(ExportError::encode(final_path, kTooLong));
  }

  // Taken before file is moved from, for the error message.
  const std::filesystem::path temp_path = fs::path_to_create(file);
  auto opened = fs::OutFile::open(std::move(file));
  if (!opened) return std::unexpected(ExportError::not_created(final_path, temp_path, opened.error()));
  WavWriter w{final_path, std::move(*opened), is_float, layout.fact_offset,
              layout.data_size_offset, 0, bits, channels, {}};
  if (auto r = w.output.write(wav_header(channels, sample_rate, bits, is_float)); !r) {
    return std::unexpected(ExportError::io(final_path, r.error()));
  }
  return w;
}

std::expected<void, ExportError> write_wav_samples(WavWriter& w,
                                                   std::span<const int32_t> samples) {
  const uint32_t width = w.bits / 8u;  // integer samples are 16- or 24-bit
  const size_t size = samples.size() * width;
  w.scratch.resize(size + 1);  // the packing's byte of slack
  detail::pack_le_samples(samples, width, w.scratch.data());
  if (auto r = w.output.write(std::span<const uint8_t>(w.scratch).first(size)); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  // Counted only after the write succeeded; finish_wav derives the padding and all sizes from
  // this.
  w.data_bytes += size;
  return {};
}

std::expected<void, ExportError> write_wav_samples(WavWriter& w, std::span<const float> samples) {
  w.scratch.resize(samples.size() * 4);
  uint8_t* out = w.scratch.data();
  for (float f : samples) {
    uint32_t u;
    // Copies the bit pattern, so NaN payloads and the sign of zero survive, as the bitwise
    // comparison in verification demands.
    std::memcpy(&u, &f, 4);
    *out++ = static_cast<uint8_t>(u);
    *out++ = static_cast<uint8_t>(u >> 8);
    *out++ = static_cast<uint8_t>(u >> 16);
    *out++ = static_cast<uint8_t>(u >> 24);
  }
  if (auto r = w.output.write(w.scratch); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  w.data_bytes += w.scratch.size();
  return {};
}

std::expected<void, ExportError> finish_wav(WavWriter& w,
                                            std::span<const SharedBytes> tag_chunks) {
  auto io = [&](std::error_code ec) { return std::unexpected(ExportError::io(w.final_path, ec)); };
  const uint64_t pad = w.data_bytes & 1;
  // Data size offset plus 4 is the header's length. The 9-byte example gives 64 + 4 + 9 + 1 - 8 =
  // 70 for a 78-byte file.
  const uint64_t riff_size =
      w.data_size_offset + 4 + w.data_bytes + pad + chunks_length(tag_chunks) - 8;
  if (riff_size > kRiffLimit) {
    return std::unexpected(ExportError::io(w.final_path, std::string(kTooLong)));
  }
  // Chunks start at even offsets, so the pad must precede the tags. It counts in the RIFF size but
  // not in the data size.
  if (pad != 0) {
    const uint8_t zero = 0;
    if (auto r = w.output.write(std::span<const uint8_t>(&zero, 1)); !r) return io(r.error());
  }
  for (const SharedBytes& chunk : tag_chunks) {
    if (!chunk || chunk->empty()) continue;
    if (auto r = w.output.write(*chunk); !r) return io(r.error());
  }
  if (auto r = w.output.write_at(4, le32(riff_size)); !r) return io(r.error());
  if (w.is_float) {
    // The fact chunk counts frames, not bytes: 800 bytes of 32-bit stereo at 8 bytes a frame give
    // 100.
    const uint64_t block_align = uint64_t{w.bits} / 8 * w.channels;
    if (auto r = w.output.write_at(w.fact_offset, le32(w.data_bytes / block_align)); !r) {
      return io(r.error());
    }
  }
  if (auto r = w.output.write_at(w.data_size_offset, le32(w.data_bytes)); !r) {
    return io(r.error());
  }
  // Comes after the patches so that they are synced too, and a failure here still fails the track.
  if (auto r = w.output.sync_and_close(); !r) return io(r.error());
  return {};
}

}  // namespace varnalo::core::export_

// The FLAC container: STREAMINFO, metadata blocks, frames and the MD5 signature.
#include "core/export/flac_out.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/export/samples.h"
#include "core/export/verify.h"
#include "core/export/wav_out.h"

namespace varnalo::core::export_ {

namespace {

void put_be(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    at[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

uint32_t frame_size_field(uint32_t size) { return size > 0xFFFFFF ? 0 : size; }

// The samples as the MD5 sees them: the low bytes of each, least significant first.
void feed_md5(FlacWriter& w, std::span<const int32_t> samples) {
  w.md5_scratch.resize(samples.size() * w.bytes_per_sample);
  uint8_t* out = w.md5_scratch.data();
  if (w.bytes_per_sample == 2) {
    for (int32_t s : samples) {
      auto u = static_cast<uint32_t>(s);
      *out++ = static_cast<uint8_t>(u);
      *out++ = static_cast<uint8_t>(u >> 8);
    }
  } else {
    for (int32_t s : samples) {
      auto u = static_cast<uint32_t>(s);
      *out++ = static_cast<uint8_t>(u);
      *out++ = static_cast<uint8_t>(u >> 8);
      *out++ = static_cast<uint8_t>(u >> 16);
    }
  }
  w.md5.update(w.md5_scratch);
}

// Writes the frames the encoder has completed, updating the stream info.
std::expected<void, ExportError> drain_frames(FlacWriter& w) {
  std::span<const uint8_t> bytes = w.encoder.frame_bytes();
  for (const detail::EncodedFrame& frame : w.encoder.frames()) {
    if (frame.number != w.frame_counter) {
      throw std::logic_error("FLAC encoder produced frames out of order");
    }
    StreamInfo& info = w.info;
    auto block = static_cast<uint16_t>(frame.block_size);
    auto size = static_cast<uint32_t>(std::min<size_t>(frame.size, 0xFFFFFFFF));
    info.min_block_size = std::min(info.min_block_size, block);
    info.max_block_size = std::max(info.max_block_size, block);
    info.min_frame_size = std::min(info.min_frame_size, size);
    info.max_frame_size = std::max(info.max_frame_size, size);
    info.total_samples += frame.block_size;
    if (auto r = w.output.write(bytes.subspan(frame.offset, frame.size)); !r) {
      return std::unexpected(ExportError::io(w.final_path, r.error()));
    }
    ++w.frame_counter;
  }
  w.encoder.clear_frames();
  return {};
}

}  // namespace

std::array<uint8_t, 42> streaminfo_bytes(const StreamInfo& info, bool has_blocks) {
  std::array<uint8_t, 42> out{};
  out[0] = 'f';
  out[1] = 'L';
  out[2] = 'a';
  out[3] = 'C';
  out[4] = has_blocks ? 0x00 : 0x80;
  put_be(&out[5], 34, 3);
  put_be(&out[8], info.min_block_size, 2);
  put_be(&out[10], info.max_block_size, 2);
  put_be(&out[12], frame_size_field(info.min_frame_size), 3);
  put_be(&out[15], frame_size_field(info.max_frame_size), 3);
  uint64_t word = (uint64_t{info.sample_rate & 0xFFFFF} << 44) |
                  (uint64_t{static_cast<uint8_t>(info.channels - 1) & 0x7u} << 41) |
                  (uint64_t{static_cast<uint8_t>(info.bits_per_sample - 1) & 0x1Fu} << 36) |
                  (info.total_samples & 0xFFFFFFFFFULL);
  put_be(&out[18], word, 8);
  std::copy(info.md5.begin(), info.md5.end(), out.begin() + 26);
  return out;
}

std::expected<FlacWriter, ExportError> start_flac(const std::filesystem::path& final_path,
                                                  const std::filesystem::path& temp_path,
                                                  uint32_t sample_rate, uint16_t channels,
                                                  uint16_t bits,
                                                  std::span<const SharedBytes> blocks) {
  auto encoder = detail::FlacFrameEncoder::create(sample_rate, channels, bits);
  if (!encoder) return std::unexpected(flac_encoder_error(final_path, encoder.error()));

  std::vector<const Bytes*> kept;
  for (const SharedBytes& block : blocks) {
    if (block && !block->empty()) kept.push_back(block.get());
  }
  bool has_blocks = !kept.empty();

  auto file = fs::OutFile::create(temp_path);
  if (!file) return std::unexpected(ExportError::io(final_path, file.error()));

  FlacWriter w{final_path, std::move(*file), std::move(*encoder), {}, 0, detail::Md5(),
               bits <= 16 ? 2u : 3u, {}, StreamInfo{}, has_blocks};
  w.frame_buffer.reserve(size_t{channels} * detail::kFlacBlockSize);
  w.info.sample_rate = sample_rate;
  w.info.channels = static_cast<uint8_t>(channels);
  w.info.bits_per_sample = static_cast<uint8_t>(bits);

  auto fail = [&](std::error_code ec) {
    return std::unexpected(ExportError::io(final_path, ec));
  };
  if (auto r = w.output.write(streaminfo_bytes(w.info, has_blocks)); !r) return fail(r.error());
  for (size_t i = 0; i < kept.size(); ++i) {
    const Bytes& block = *kept[i];
    uint8_t head = static_cast<uint8_t>(block[0] & 0x7F);
    if (i + 1 == kept.size()) head |= 0x80;
    if (auto r = w.output.write(std::span<const uint8_t>(&head, 1)); !r) return fail(r.error());
    if (auto r = w.output.write(std::span<const uint8_t>(block).subspan(1)); !r) {
      return fail(r.error());
    }
  }
  return w;
}

std::expected<void, ExportError> write_flac_samples(FlacWriter& w,
                                                    std::span<const int32_t> samples) {
  const size_t full = size_t{w.info.channels} * detail::kFlacBlockSize;
  while (!samples.empty()) {
    size_t take = std::min(full - w.frame_buffer.size(), samples.size());
    w.frame_buffer.insert(w.frame_buffer.end(), samples.begin(),
                          samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (w.frame_buffer.size() == full) {
      if (auto r = encode_flac_frame(w); !r) return r;
    }
  }
  return {};
}

std::expected<void, ExportError> encode_flac_frame(FlacWriter& w) {
  if (w.frame_buffer.empty()) return {};
  if (auto r = w.encoder.encode(w.frame_buffer); !r) {
    return std::unexpected(flac_encoder_error(w.final_path, r.error()));
  }
  feed_md5(w, w.frame_buffer);
  w.frame_buffer.clear();
  return drain_frames(w);
}

std::expected<void, ExportError> finish_flac(FlacWriter& w) {
  if (auto r = encode_flac_frame(w); !r) return r;
  if (auto r = w.encoder.finish(); !r) {
    return std::unexpected(flac_encoder_error(w.final_path, r.error()));
  }
  if (auto r = drain_frames(w); !r) return r;
  // The declared block size, also for a track shorter than one block.
  w.info.min_block_size = detail::kFlacBlockSize;
  w.info.max_block_size = detail::kFlacBlockSize;
  w.info.md5 = w.md5.finish();
  auto header = streaminfo_bytes(w.info, w.has_blocks);
  if (auto r = w.output.write_at(0, header); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  if (auto r = w.output.sync_and_close(); !r) {
    return std::unexpected(ExportError::io(w.final_path, r.error()));
  }
  return {};
}

namespace {

std::expected<fs::FileHold, ExportError> write_flac_track(const TrackJob& job, TrackSource& source,
                                                        const std::optional<EncodedCover>& cover) {
  auto blocks = flac_metadata_blocks(job.tags, cover);
  if (!blocks) return std::unexpected(ExportError::tag(job.path, blocks.error()));
  auto w = start_flac(job.path, job.temp_path, job.sample_rate, job.channels, job.out_bits,
                      *blocks);
  if (!w) return std::unexpected(w.error());
  for (;;) {
    auto block = read_track_block(source, kTrackBlockFrames);
    if (!block) return std::unexpected(ExportError::from_audio(block.error()));
    if (block->is_end()) break;
    const auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value);
    // The gain rules always give integers for FLAC.
    if (ints == nullptr) throw std::logic_error("float samples reached the FLAC writer");
    if (auto r = write_flac_samples(*w, ints->samples); !r) return std::unexpected(r.error());
  }
  if (auto r = finish_flac(*w); !r) return std::unexpected(r.error());
  return w->output.take_hold();
}

std::expected<fs::FileHold, ExportError> write_wav_track(const TrackJob& job, TrackSource& source,
                                                       const std::optional<EncodedCover>& cover) {
  auto chunks = wav_tag_chunks(job.tags, cover);
  if (!chunks) return std::unexpected(ExportError::tag(job.path, chunks.error()));
  auto w = start_wav(job.path, job.temp_path, job.sample_rate, job.channels, job.out_bits,
                     job.out_float, job.end_frame - job.start_frame, *chunks);
  if (!w) return std::unexpected(w.error());
  for (;;) {
    auto block = read_track_block(source, kTrackBlockFrames);
    if (!block) return std::unexpected(ExportError::from_audio(block.error()));
    if (block->is_end()) break;
    std::expected<void, ExportError> r;
    if (const auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value)) {
      if (job.out_float) throw std::logic_error("integer samples for a float WAV file");
      r = write_wav_samples(*w, ints->samples);
    } else {
      const auto& floats = std::get<audio::SampleBlock::Float>(block->value);
      if (!job.out_float) throw std::logic_error("float samples for an integer WAV file");
      r = write_wav_samples(*w, floats.samples);
    }
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = finish_wav(*w, *chunks); !r) return std::unexpected(r.error());
  return w->output.take_hold();
}

}  // namespace

std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover) {
  if (job.start_frame >= job.end_frame) {
    return std::unexpected(ExportError::encode(job.path, "the track is empty"));
  }
  auto source =
      open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
  if (!source) return std::unexpected(ExportError::from_audio(source.error()));
  auto written = options.flac ? write_flac_track(job, *source, cover)
                              : write_wav_track(job, *source, cover);
  if (!written) return written;
  if (auto v = verify_track(job, options.flac); !v) {
    return std::unexpected(ExportError::verify(job.path, v.error()));
  }
  return written;
}

}  // namespace varnalo::core::export_

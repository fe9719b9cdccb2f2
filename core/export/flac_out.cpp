// The FLAC container: STREAMINFO, metadata blocks, frames and the MD5 signature.

// Packing the samples for the MD5 runs over every sample: let GCC vectorise it (its -O2
// cost model leaves loops with a remainder scalar).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=cheap")
#endif

#include "core/export/flac_out.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/export/flac_runs.h"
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

uint32_t to_little_endian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
  return v;
}

uint32_t frame_size_field(uint32_t size) { return size > 0xFFFFFF ? 0 : size; }

// A metadata block's first byte as written: its type, with the last flag on the final one.
uint8_t block_head(const Bytes& block, bool last) {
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
  if (auto r = detail::FlacFrameEncoder::check(sample_rate, channels, bits); !r) {
    return std::unexpected(flac_encoder_error(final_path, r.error()));
  }

  std::vector<SharedBytes> kept;
  for (const SharedBytes& block : blocks) {
    if (block && !block->empty()) kept.push_back(block);
  }
  bool has_blocks = !kept.empty();

  auto file = fs::OutFile::create(temp_path);
  if (!file) return std::unexpected(ExportError::io(final_path, file.error()));

  FlacWriter w{final_path, std::move(*file), detail::Md5(), bits <= 16 ? 2u : 3u, {},
               StreamInfo{}, std::move(kept), has_blocks};
  w.info.sample_rate = sample_rate;
  w.info.channels = static_cast<uint8_t>(channels);
  w.info.bits_per_sample = static_cast<uint8_t>(bits);

  auto fail = [&](std::error_code ec) {
    return std::unexpected(ExportError::io(final_path, ec));
  };
  if (auto r = w.output.write(streaminfo_bytes(w.info, has_blocks)); !r) return fail(r.error());
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    const Bytes& block = *w.blocks[i];
    const uint8_t head = block_head(block, /*last=*/i + 1 == w.blocks.size());
    if (auto r = w.output.write(std::span<const uint8_t>(&head, 1)); !r) return fail(r.error());
    if (auto r = w.output.write(std::span<const uint8_t>(block).subspan(1)); !r) {
      return fail(r.error());
    }
  }
  return w;
}

// The samples as the MD5 sees them: the low bytes of each, least significant first.
void feed_flac_md5(FlacWriter& w, std::span<const int32_t> samples) {
  const size_t size = samples.size() * w.bytes_per_sample;
  // One byte of slack: a 24-bit sample is stored as four bytes, the next overwriting the
  // fourth.
  w.md5_scratch.resize(size + 1);
  uint8_t* out = w.md5_scratch.data();
  if (w.bytes_per_sample == 2) {
    for (int32_t s : samples) {
      auto u = static_cast<uint32_t>(s);
      *out++ = static_cast<uint8_t>(u);
      *out++ = static_cast<uint8_t>(u >> 8);
    }
  } else {
    for (int32_t s : samples) {
      const uint32_t le = to_little_endian(static_cast<uint32_t>(s));
      std::memcpy(out, &le, 4);
      out += 3;
    }
  }
  w.md5.update(std::span<const uint8_t>(w.md5_scratch).first(size));
}

std::expected<void, ExportError> write_flac_frames(FlacWriter& w, const detail::EncodedRun& run) {
  StreamInfo& info = w.info;
  uint64_t left = run.samples;
  for (uint32_t size : run.frame_sizes) {
    const auto block = static_cast<uint16_t>(std::min<uint64_t>(left, detail::kFlacBlockSize));
    left -= block;
    info.min_block_size = std::min(info.min_block_size, block);
    info.max_block_size = std::max(info.max_block_size, block);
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

std::expected<void, std::string> verify_flac_metadata(const FlacWriter& w,
                                                      const detail::ReadBack& file) {
  // A piece at a time, as a cover may be megabytes.
  constexpr size_t kPiece = 65536;
  std::vector<uint8_t> got;
  uint64_t at = 0;
  auto same = [&](std::span<const uint8_t> meant) -> std::expected<void, std::string> {
    while (!meant.empty()) {
      const size_t n = std::min(meant.size(), kPiece);
      got.resize(n);
      if (auto r = file.read_at(at, got); !r) return r;
      if (std::memcmp(got.data(), meant.data(), n) != 0) {
        return std::unexpected(std::string(detail::kMetadataDiffers));
      }
      at += n;
      meant = meant.subspan(n);
    }
    return {};
  };
  if (auto r = same(streaminfo_bytes(w.info, w.has_blocks)); !r) return r;
  for (size_t i = 0; i < w.blocks.size(); ++i) {
    const Bytes& block = *w.blocks[i];
    const uint8_t head = block_head(block, /*last=*/i + 1 == w.blocks.size());
    if (auto r = same(std::span<const uint8_t>(&head, 1)); !r) return r;
    if (auto r = same(std::span<const uint8_t>(block).subspan(1)); !r) return r;
  }
  return {};
}

namespace {

// One run of frames on its way through the pool: encoded by a task, written by the
// track's own thread in stream order, then read back and verified by another task.
struct Run {
  uint64_t first_frame = 0;
  std::vector<int32_t> samples;  // to encode; released once encoded
  std::expected<detail::EncodedRun, std::string> encoded;
  std::atomic<bool> encoded_done{false};
  std::vector<int32_t> expected;  // regenerated from the recording, for the verification
  bool verify_submitted = false;  // read and written by the track's thread only
  std::expected<void, std::string> verified;
  std::atomic<bool> verified_done{false};
  std::exception_ptr broken;  // a task's broken invariant, raised again by the track's thread
};

// Runs a task's work; what it throws is kept for the track's thread, since the thread
// running the task may be another track's.
template <typename Work>
void run_task(Run& run, std::atomic<bool>& done, Work&& work) {
  try {
    work();
  } catch (...) {
    run.broken = std::current_exception();
  }
  done.store(true);
}

// The track's runs in stream order, as many as its share of the budget. Whatever happens
// to the track, it waits for its tasks before its runs go away.
class RunWindow {
 public:
  RunWindow(detail::RunQueue& queue, size_t budget) : queue_(queue), budget_(budget) {}
  RunWindow(const RunWindow&) = delete;
  RunWindow& operator=(const RunWindow&) = delete;
  ~RunWindow() {
    queue_.help_until([&] {
      return std::all_of(runs_.begin(), runs_.end(), [&](const std::unique_ptr<Run>& r) {
        return r->encoded_done.load() && (!r->verify_submitted || r->verified_done.load());
      });
    });
  }

  // This track's share of the budget now.
  size_t limit() const {
    return std::max<size_t>(2, budget_ / std::max<size_t>(queue_.running_jobs(), 1));
  }

  std::deque<std::unique_ptr<Run>> runs_;
  size_t written_ = 0;  // runs at the front already written
  detail::RunQueue& queue_;
  size_t budget_;
};

class FlacTrackWriter {
 public:
  FlacTrackWriter(const TrackJob& job, FlacWriter& w, TrackSource& expected,
                  detail::ReadBack& file, const RunBudget& budget)
      : job_(job), w_(w), expected_(expected), file_(file), window_(budget.queue, budget.runs_in_flight) {}

  // Hands the samples of the next run to the pool, then writes and verifies what it can;
  // waits while the window is full.
  std::expected<void, ExportError> add(std::vector<int32_t> samples) {
    feed_flac_md5(w_, samples);
    auto run = std::make_unique<Run>();
    run->first_frame = next_frame_;
    const uint64_t frames = samples.size() / std::max<size_t>(w_.info.channels, 1);
    next_frame_ += (frames + detail::kFlacBlockSize - 1) / detail::kFlacBlockSize;
    run->samples = std::move(samples);
    Run* r = run.get();
    window_.runs_.push_back(std::move(run));
    window_.queue_.submit([r, this] {
      run_task(*r, r->encoded_done, [&] {
        r->encoded = detail::encode_run(job_.sample_rate, job_.channels, job_.out_bits,
                                        r->first_frame, r->samples);
        r->samples = {};
      });
    });
    return settle(/*all=*/false);
  }

  // Writes and verifies every run still in the window.
  std::expected<void, ExportError> finish() { return settle(/*all=*/true); }

 private:
  std::expected<void, ExportError> settle(bool all) {
    auto& runs = window_.runs_;
    for (;;) {
      while (window_.written_ < runs.size() && runs[window_.written_]->encoded_done.load()) {
        if (runs[window_.written_]->broken) std::rethrow_exception(runs[window_.written_]->broken);
        if (auto r = write_run(*runs[window_.written_]); !r) return r;
        ++window_.written_;
      }
      while (window_.written_ > 0 && runs.front()->verified_done.load()) {
        if (runs.front()->broken) std::rethrow_exception(runs.front()->broken);
        if (!runs.front()->verified) {
          return std::unexpected(ExportError::verify(job_.path, runs.front()->verified.error()));
        }
        runs.pop_front();
        --window_.written_;
      }
      if (runs.empty() || (!all && runs.size() < window_.limit())) return {};
      Run& front = *runs.front();
      if (window_.written_ == 0) {
        window_.queue_.help_until([&] { return front.encoded_done.load(); });
      } else {
        window_.queue_.help_until([&] { return front.verified_done.load(); });
      }
    }
  }

  // Writes one encoded run and hands its verification to the pool.
  std::expected<void, ExportError> write_run(Run& run) {
    if (!run.encoded) return std::unexpected(flac_encoder_error(job_.path, run.encoded.error()));
    const detail::EncodedRun& enc = *run.encoded;
    const uint64_t offset = w_.output.written();
    if (auto r = write_flac_frames(w_, enc); !r) return r;
    // With the system before it is read back.
    if (auto r = w_.output.flush(); !r) return std::unexpected(ExportError::io(job_.path, r.error()));
    w_.output.start_writeback();

    auto wanted = read_track_block(expected_, enc.samples);
    if (!wanted) return std::unexpected(ExportError::verify(job_.path, wanted.error().message()));
    auto* ints = std::get_if<audio::SampleBlock::Int>(&wanted->value);
    if (ints == nullptr) throw std::logic_error("float samples expected for a FLAC file");
    run.expected = std::move(ints->samples);
    const uint64_t length = enc.bytes.size();
    run.encoded = detail::EncodedRun{};  // the verification reads the file, not these bytes
    Run* r = &run;
    run.verify_submitted = true;
    window_.queue_.submit([r, offset, length, this] {
      run_task(*r, r->verified_done, [&] {
        r->verified =
            detail::verify_frames(job_, file_, offset, length, r->first_frame, r->expected);
        r->expected = {};
      });
    }, /*urgent=*/true);
    return {};
  }

  const TrackJob& job_;
  FlacWriter& w_;
  TrackSource& expected_;
  detail::ReadBack& file_;
  uint64_t next_frame_ = 0;
  RunWindow window_;
};

std::expected<fs::FileHold, ExportError> write_flac_track(const TrackJob& job, TrackSource& source,
                                                        const std::optional<EncodedCover>& cover,
                                                        const RunBudget& budget) {
  auto blocks = flac_metadata_blocks(job.tags, cover);
  if (!blocks) return std::unexpected(ExportError::tag(job.path, blocks.error()));
  auto w = start_flac(job.path, job.temp_path, job.sample_rate, job.channels, job.out_bits,
                      *blocks);
  if (!w) return std::unexpected(w.error());
  // The verification's own source: the same gain and ordinal give the same dither.
  auto expected =
      open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
  if (!expected) return std::unexpected(ExportError::verify(job.path, expected.error().message()));
  auto file = detail::ReadBack::open(job.temp_path);
  if (!file) return std::unexpected(ExportError::verify(job.path, file.error()));
  {
    FlacTrackWriter writer(job, *w, *expected, *file, budget);
    for (;;) {
      // One read block is one run: 65536 frames are 16 whole frames.
      auto block = read_track_block(source, kTrackBlockFrames);
      if (!block) return std::unexpected(ExportError::from_audio(block.error()));
      if (block->is_end()) break;
      auto* ints = std::get_if<audio::SampleBlock::Int>(&block->value);
      // The gain rules always give integers for FLAC.
      if (ints == nullptr) throw std::logic_error("float samples reached the FLAC writer");
      if (auto r = writer.add(std::move(ints->samples)); !r) return std::unexpected(r.error());
    }
    if (auto r = writer.finish(); !r) return std::unexpected(r.error());
  }
  auto rest = read_track_block(*expected, kTrackBlockFrames);
  if (!rest) return std::unexpected(ExportError::verify(job.path, rest.error().message()));
  if (!rest->is_end()) return std::unexpected(ExportError::verify(job.path, detail::kDecodedDiffers));
  if (auto r = finish_flac(*w); !r) return std::unexpected(r.error());
  auto size = file->size();
  if (!size) return std::unexpected(ExportError::verify(job.path, size.error()));
  if (*size != w->output.written()) return std::unexpected(ExportError::verify(job.path, detail::kDecodedDiffers));
  // Written before the frames and rewritten after their verification: read back too.
  if (auto r = verify_flac_metadata(*w, *file); !r) {
    return std::unexpected(ExportError::verify(job.path, r.error()));
  }
  if (auto r = detail::verify_flac_header(job); !r) {
    return std::unexpected(ExportError::verify(job.path, r.error()));
  }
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
    w->output.start_writeback();
  }
  if (auto r = finish_wav(*w, *chunks); !r) return std::unexpected(r.error());
  return w->output.take_hold();
}

}  // namespace

std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover,
                                                   const RunBudget& budget) {
  if (job.start_frame >= job.end_frame) {
    return std::unexpected(ExportError::encode(job.path, "the track is empty"));
  }
  auto source =
      open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
  if (!source) return std::unexpected(ExportError::from_audio(source.error()));
  // A FLAC track is verified run by run as it is written.
  if (options.flac) return write_flac_track(job, *source, cover, budget);
  auto written = write_wav_track(job, *source, cover);
  if (!written) return written;
  if (auto v = verify_track(job, /*flac=*/false); !v) {
    return std::unexpected(ExportError::verify(job.path, v.error()));
  }
  return written;
}

std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover) {
  detail::RunQueue inline_runs;  // no workers: the runs go on this thread
  return write_track(job, options, cover, RunBudget{inline_runs, 2});
}

}  // namespace varnalo::core::export_

// Writing one track: the FLAC or WAV writer, then the verification of the file.
#include "core/export/write_track.h"

#include <stdexcept>
#include <variant>

#include "core/export/samples.h"
#include "core/export/verify.h"
#include "core/export/wav_out.h"

namespace varnalo::core::export_ {

namespace {

// Builds the tag chunks before anything else, so tags that cannot be turned into chunks fail while
// no file has been opened yet. The same chunks go to start_wav, which counts them against the size
// limit, and to finish_wav, which writes them after the samples, so both calls have to get the
// same list.
std::expected<fs::FileHold, ExportError> write_wav_track(const TrackJob& job, TrackSource& source,
                                                       const std::optional<EncodedCover>& cover,
                                                       fs::NewFile file) {
  auto chunks = wav_tag_chunks(job.tags, cover);
  if (!chunks) return std::unexpected(ExportError::tag(job.path, chunks.error()));
  auto w = start_wav(job.path, std::move(file), job.sample_rate, job.channels, job.out_bits,
                     job.out_float, job.end_frame - job.start_frame, *chunks);
  if (!w) return std::unexpected(w.error());
  for (;;) {
    auto block = read_track_block(source, kTrackBlockFrames);
    if (!block) return std::unexpected(ExportError::from_audio(block.error()));
    if (block->is_end()) break;
    std::expected<void, ExportError> r;
    // The block's sample type has to agree with job.out_float, which already fixed the header in
    // start_wav. A mismatch is a programming error, so it throws instead of coming back as an
    // ExportError.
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
                                                   const RunBudget& budget,
                                                   fs::NewFile file) {
  // The range is half-open: equal frames mean no audio, and a start past the end would make
  // end_frame - start_frame useless as a frame count.
  if (job.start_frame >= job.end_frame) {
    return std::unexpected(ExportError::encode(job.path, "the track is empty"));
  }
  // Declared outside the block so that it outlives source, whose recording is closed at the inner
  // brace, before the file is reopened.
  std::expected<fs::FileHold, ExportError> written;
  {
    auto source =
        open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
    if (!source) return std::unexpected(ExportError::from_audio(source.error()));
    // A FLAC track is verified run by run as it is written.
    if (options.flac) return write_flac_track(job, *source, cover, budget, std::move(file));
    written = write_wav_track(job, *source, cover, std::move(file));
  }
  // A WAV track is read back once written and closed, with the recording closed too: its
  // writer holds two descriptors at any time, from its start.
  if (!written) return written;
  // Reopened through the hold on the file just written, not by looking its path up again.
  auto reopened = written->reopen();
  if (!reopened) return std::unexpected(ExportError::io(job.path, reopened.error()));
  if (auto v = verify_track(job, /*flac=*/false, std::move(*reopened)); !v) {
    return std::unexpected(v.error().for_file(job.path));
  }
  return written;
}

std::expected<fs::FileHold, ExportError> write_track(const TrackJob& job,
                                                   const ExportOptions& options,
                                                   const std::optional<EncodedCover>& cover) {
  // The budget is built on this queue, so it has to live until the nested call returns.
  detail::RunQueue inline_runs;  // no workers: the runs go on this thread
  return write_track(job, options, cover, RunBudget{inline_runs, 2}, job.temp_path);
}

}  // namespace varnalo::core::export_

// Writing one FLAC track: runs of frames encoded and verified side by side by the pool,
// written in stream order by the track's own thread.
#include "core/export/flac_track.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/export/flac_encoder.h"
#include "core/export/flac_out.h"
#include "core/export/flac_runs.h"
#include "core/export/verify.h"

namespace varnalo::core::export_ {

// A run's first frame number counts the frames of the runs before it, so each of them
// must hold whole frames: every read block but the track's last does.
static_assert(kTrackBlockFrames % detail::kFlacBlockSize == 0,
              "a read block must be a whole number of FLAC blocks");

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
  std::expected<void, VerifyError> verified;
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
          return std::unexpected(runs.front()->verified.error().for_file(job_.path));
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
    if (!wanted) return std::unexpected(ExportError::from_audio(wanted.error()));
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

}  // namespace

namespace {

// Writes and verifies the track once started.
std::expected<fs::FileHold, ExportError> write_started(const TrackJob& job, TrackSource& source,
                                                     FlacWriter& w, const RunBudget& budget) {
  // The verification's own source: the same gain and ordinal give the same dither.
  auto expected =
      open_track_source(job.source, job.start_frame, job.end_frame, job.gain, job.ordinal);
  if (!expected) return std::unexpected(ExportError::from_audio(expected.error()));
  auto file = detail::ReadBack::of(w.output.hold().reopen());
  if (!file) return std::unexpected(file.error().for_file(job.path));
  {
    FlacTrackWriter writer(job, w, *expected, *file, budget);
    for (;;) {
      // One read block is one run.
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
  if (!rest) return std::unexpected(ExportError::from_audio(rest.error()));
  if (!rest->is_end()) return std::unexpected(ExportError::verify(job.path, detail::kDecodedDiffers));
  if (auto r = finish_flac(w); !r) return std::unexpected(r.error());
  auto size = file->size();
  if (!size) return std::unexpected(size.error().for_file(job.path));
  if (*size != w.output.written()) return std::unexpected(ExportError::verify(job.path, detail::kDecodedDiffers));
  // Written before the frames and rewritten after their verification: read back too.
  if (auto r = verify_flac_metadata(w, *file); !r) {
    return std::unexpected(r.error().for_file(job.path));
  }
  if (auto r = detail::verify_flac_header(job, *file); !r) {
    return std::unexpected(r.error().for_file(job.path));
  }
  return w.output.take_hold();
}

}  // namespace

std::expected<fs::FileHold, ExportError> write_flac_track(const TrackJob& job, TrackSource& source,
                                                        const std::optional<EncodedCover>& cover,
                                                        const RunBudget& budget, fs::NewFile out) {
  auto blocks = flac_metadata_blocks(job.tags, cover);
  if (!blocks) return std::unexpected(ExportError::tag(job.path, blocks.error()));
  auto w = start_flac(job.path, std::move(out), job.sample_rate, job.channels, job.out_bits,
                      *blocks);
  if (!w) return std::unexpected(w.error());
  auto written = write_started(job, source, *w, budget);
  if (written || (written.error().kind != ExportError::Kind::Verify && written.error().kind != ExportError::Kind::Io)) {
    return written;
  }
  // What is read back races the writes: a file system that cut them short tells so at its
  // next sync, which says it before a read-back that ended early or differs.
  if (auto kept = w->output.check_kept(); !kept) return std::unexpected(ExportError::io(job.path, kept.error()));
  return written;
}

}  // namespace varnalo::core::export_

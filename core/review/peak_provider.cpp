// The waveform peaks of the review's recordings, each peak cache opened on first use.
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/audio/peaks.h"
#include "core/review/session.h"

namespace varnalo::core::review {
namespace {

// A recording's peak cache: not opened yet, failed to open (never tried again), or open.
struct PeakSlot {
  struct NotLoaded {};
  struct Failed {};
  struct Loaded {
    audio::PeakCache cache;
  };
  std::variant<NotLoaded, Failed, Loaded> state;
};

class RecordingPeaks final : public PeakProvider {
 public:
  explicit RecordingPeaks(std::vector<PeakSource> sources) : sources_(std::move(sources)), slots_(sources_.size()) {}

  std::optional<std::vector<PeakPair>> load_peaks(std::size_t recording_index, std::uint64_t first_frame,
                                                  std::uint64_t end_frame, std::size_t columns) override {
    const std::lock_guard guard(lock_);  // "peak caches lock"
    if (recording_index >= sources_.size()) throw std::logic_error("peaks asked of a recording past the list");
    PeakSlot& slot = slots_[recording_index];
    if (std::holds_alternative<PeakSlot::NotLoaded>(slot.state)) {
      const PeakSource& source = sources_[recording_index];
      auto opened = audio::open_peak_cache(source.path, source.window_frames);
      if (opened)
        slot.state = PeakSlot::Loaded{std::move(*opened)};
      else
        slot.state = PeakSlot::Failed{};
    }
    auto* loaded = std::get_if<PeakSlot::Loaded>(&slot.state);
    if (loaded == nullptr) return std::nullopt;
    auto peaks = audio::peaks_for_range(loaded->cache, first_frame, end_frame, columns);
    if (!peaks) return std::nullopt;  // a read failure keeps the cache for the next view
    return std::move(*peaks);
  }

 private:
  std::vector<PeakSource> sources_;
  std::mutex lock_;
  std::vector<PeakSlot> slots_;
};

}  // namespace

std::unique_ptr<PeakProvider> make_peak_provider(std::span<const std::filesystem::path> recordings,
                                                 std::span<const AnalyzedFile> files) {
  std::vector<PeakSource> sources;
  const std::size_t n = std::min(recordings.size(), files.size());
  for (std::size_t i = 0; i < n; ++i)
    sources.push_back(PeakSource{recordings[i], static_cast<std::uint64_t>(files[i].info.sample_rate) * 30});
  return std::make_unique<RecordingPeaks>(std::move(sources));
}

}  // namespace varnalo::core::review

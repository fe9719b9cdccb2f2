// Resuming saved cuts: every check of the sidecar against the run, then the rebuilt review.
#include "core/review/resume.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/path_text.h"
#include "core/base/text.h"

namespace varnalo::core::review {
namespace {

// A reason counts only while the sidecar is there; one that vanished meanwhile is Missing.
// One that can't be looked at may still be there: it stays Ignored, so that it is set
// aside (or the setting aside stops the run) rather than saved over.
ResumeOutcome ignored(const std::filesystem::path& sidecar, std::string reason, bool fresh) {
  const auto found = look_up(sidecar, Follow::Yes);
  if (found && !*found) return {ResumeOutcome::Missing{}};
  return {ResumeOutcome::Ignored{std::move(reason), fresh}};
}

}  // namespace

ResumeOutcome resume_saved_cuts(const std::filesystem::path& sidecar, std::uint64_t release_id,
                                std::span<const std::filesystem::path> recordings, const AnalysisReport& report,
                                const split::CutSettings& settings, bool fresh) {
  if (fresh) return ignored(sidecar, "a fresh start was asked for", /*fresh=*/true);

  auto read = read_saved_cuts(sidecar);
  if (!read) return ignored(sidecar, read.error().message(), /*fresh=*/false);
  if (!*read) return {ResumeOutcome::Missing{}};
  SavedCuts& saved = **read;

  if (saved.release_id != release_id)
    return ignored(sidecar, fmt::format("they were made for Discogs release {}", saved.release_id), false);
  if (auto why = check_recordings(saved, recordings)) return ignored(sidecar, std::move(*why), false);

  auto restored = restore_review(report, settings, std::move(saved.sides));
  if (!restored) return ignored(sidecar, std::move(restored.error()), false);
  auto resumed_report = review_to_report(*restored, /*clear_flags=*/false);
  if (!resumed_report) return ignored(sidecar, resumed_report.error().message(), false);
  return {ResumeOutcome::Resumed{std::move(*restored), std::move(*resumed_report)}};
}

std::expected<std::optional<std::string>, SavedCutsError> set_aside_saved_cuts(const std::filesystem::path& sidecar,
                                                                              const std::string& reason) {
  auto moved = move_to_bak(sidecar);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return std::optional<std::string>{};
  return std::optional<std::string>{
      fmt::format("Ignored the saved cuts ({}); they're kept as {}", reason, display_path(**moved))};
}

}  // namespace varnalo::core::review

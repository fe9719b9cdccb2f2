// Taking up the cuts saved by an earlier review, or setting an unusable sidecar aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/analyze.h"
#include "core/review.h"
#include "core/saved_cuts.h"
#include "core/split/cuts.h"

namespace varnalo::core::review {

struct ResumeOutcome {
  // No sidecar to speak of (none at the path, or it vanished while being looked at).
  struct Missing {};
  // The saved cuts are usable.
  struct Resumed {
    ReviewState review;
    AnalysisReport report;  // from the restored review, flags as saved
  };
  // A sidecar exists but is not used.
  struct Ignored {
    std::string reason;
    bool fresh = false;  // the reason is that a fresh start was asked for
  };
  std::variant<Missing, Resumed, Ignored> value;
};

// Checks, in order: fresh, readable, release, recordings, sides, cut counts; the first
// that fails gives the reason. Never fails.
ResumeOutcome resume_saved_cuts(const std::filesystem::path& sidecar, std::uint64_t release_id,
                                std::span<const std::filesystem::path> recordings, const AnalysisReport& report,
                                const split::CutSettings& settings, bool fresh);

// Moves the sidecar to its name plus ".bak"; the note for the review's first status line,
// nothing when there was no file, or the error of the move.
std::expected<std::optional<std::string>, SavedCutsError> set_aside_saved_cuts(const std::filesystem::path& sidecar,
                                                                              const std::string& reason);

}  // namespace varnalo::core::review

// The text listings on standard output: candidates, the release listing of identify, the
// analysis table of analyze and the summary of split. Pure functions; building never fails.
// Titles, names and paths are placed with their control characters replaced (U+FFFD).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analyze.h"
#include "core/discogs/search.h"
#include "core/export/records.h"
#include "core/layout.h"
#include "core/release.h"

namespace varnalo::cli {

// One line per candidate: match text, id, candidate line and page address.
std::string render_candidates(std::span<const core::discogs::Candidate> candidates);

// "Artist – Title · 1985 · UK · Label CAT 1 · Discogs 123", without a newline.
std::string release_heading(const core::Release& release);

// The title, with the track's own artist in front when it differs from the release's.
std::string track_title_text(const core::Release& release, std::string_view title,
                             const std::optional<std::string>& artist);

// The listing of identify: facts, discs, sides and tracks, warnings, the attribution.
std::string render_release(const core::Release& release, const core::Layout& layout);

// The table of analyze.
std::string render_analysis(const core::Release& release, const core::AnalysisReport& report);

// The note lines of what an export put back and what it leaves under hidden names, one
// line a kind, each path marked as an error line marks it; empty when there is nothing.
std::string render_left_behind(const core::export_::LeftBehind& left);

// The files an export without --overwrite found in its way, one a line under a heading,
// said before the error line that refuses it.
std::string render_files_in_the_way(const std::vector<std::filesystem::path>& paths);

// The summary of split after the export. `cover_problem` says why there is no cover.
std::string render_split_summary(const core::Release& release, const core::AnalysisReport& report,
                                 const core::export_::ExportSummary& summary, bool flac,
                                 const std::optional<std::string>& cover_problem);

// "{position} {title}" of each flagged file, in order.
std::vector<std::string> flagged_track_lines(std::span<const core::export_::WrittenTrack> tracks);

// "16-bit", "24-bit", in order.
std::vector<std::string> bit_depth_texts(std::span<const std::uint16_t> depths);

// Minutes, two-digit seconds and hundredths ("1:23.46"); halves away from zero; a negative
// or NaN time gives "0:00.00".
std::string format_centiseconds(double seconds);

// Fixed decimals, exact ties to the even last digit ("0.12" for 0.125 at two).
std::string format_fixed(double value, int decimals);

}  // namespace varnalo::cli

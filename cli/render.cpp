// The text listings on standard output. Widths count characters (code points), not bytes
// and not terminal cells. Every text from Discogs or a file name passes through `shown`
// before it is placed: each listing line is one line, whatever a title holds.
#include "cli/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/audio/reader.h"
#include "core/base/text.h"
#include "core/export/plan.h"
#include "core/identify.h"
#include "core/release_ref.h"

namespace varnalo::cli {
namespace {

constexpr std::string_view kDot = " \u00b7 ";   // between the parts of a line
constexpr std::string_view kDash = " \u2013 ";  // between an artist and a title
constexpr std::string_view kRange = "\u2013";   // between the start and end of a range

std::size_t chars(std::string_view text) { return core::code_point_count(text); }

// Outside text with its control characters, line breaks included, replaced.
std::string shown(std::string_view text) { return core::terminal_text(text); }

// Spaces are added up to `width`, and a text already that long comes back uncut, so a long cell
// pushes the rest of its line to the right. "A1" at width 5 gains three spaces. The test before
// the unsigned subtraction keeps it from wrapping round to a huge count.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = chars(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

// The mirror of pad_right, for numbers and times that line up on their last character: "7" at
// width 3 becomes two spaces and "7". A text wider than the column is kept whole here too.
std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t n = chars(text);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out += text;
  return out;
}

// The first `count` characters.
std::string first_chars(std::string_view text, std::size_t count) {
  // `pos` is a byte offset that moves on by one whole code point a turn, so the cut falls between
  // characters and not inside a multi-byte one. A text shorter than `count` ends the loop early
  // and is taken whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) core::next_code_point(text, pos);
  return core::to_utf8_lossy(text.substr(0, pos));
}

// "+1.5", "-0.3", "+0.0": the sign always shown, a plus from zero up.
std::string format_signed(double value, int decimals) {
  // Negative zero also passes this test. Without fabs it would print its own minus after the plus,
  // as "+-0.0".
  if (value >= 0) return std::string("+").append(format_fixed(std::fabs(value), decimals));
  return format_fixed(value, decimals);
}

// The whole seconds of a listed length held as a float; the fraction is dropped.
std::uint64_t whole_seconds(double seconds) {
  // Written as a negated comparison so that NaN, for which every ordering is false, gives 0
  // together with zero and negative lengths.
  if (!(seconds > 0)) return 0;
  // The constant is 2^64, the first double past the integer's range. Converting it or anything
  // larger would be undefined, so such values stop at the maximum.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// Further labels are ignored. An empty result tells the callers to leave the part out, so that no
// separator is left around a gap.
std::optional<std::string> first_label_text(const core::Release& release) {
  if (release.labels.empty()) return std::nullopt;
  const core::Label& label = release.labels.front();
  if (label.catno) return shown(fmt::format("{} {}", label.name, *label.catno));
  return shown(label.name);
}

// The leading newline makes a blank line after a listing that has already ended its own last line.
std::string attribution_block(std::uint64_t release_id) {
  return fmt::format("\n{}\n", core::attribution_line(release_id));
}

// A side without a name, as in a listing with no side positions, is headed "Tracks"; a side named
// A gives "Side A".
std::string side_title(const std::string& name) { return name.empty() ? "Tracks" : "Side " + shown(name); }

// The heading is written even for an empty list, so callers test for warnings first.
void append_warnings(std::string& out, const std::vector<std::string>& warnings) {
  out += "\nWarnings\n";
  for (const std::string& w : warnings) out += fmt::format("  - {}\n", shown(w));
}

}  // namespace

std::string format_fixed(double value, int decimals) {
  // Fixed notation of the exact binary value, rounded like printf: an exact tie goes to
  // the even digit. 400 characters hold any double at the precisions used here.
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  // If the digits did not fit the buffer, the value is still printed, in fmt's default form, so a
  // caller gets some text and no error.
  if (result.ec != std::errc{}) return fmt::format("{}", value);
  // to_chars writes no terminating zero; the end of the text comes from `result.ptr`.
  return std::string(buffer.data(), result.ptr);
}

std::string format_centiseconds(double seconds) {
  std::uint64_t cs = 0;
  // NaN has to be caught before the clamp: std::max(NaN, 0.0) returns its first argument, and
  // converting NaN to an integer is undefined.
  if (!std::isnan(seconds)) {
    // Rounding to whole hundredths comes before the split into minutes and seconds, so a carry
    // runs through: 59.996 becomes 6000 and prints as "1:00.00", not "0:60.00".
    const double scaled = std::round(std::max(seconds, 0.0) * 100.0);  // halves away from zero
    cs = scaled >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(scaled);
  }
  // A minute is 6000 hundredths. 83.456 s is 8346, which gives 1, 23 and 46. Minutes are not
  // turned into hours: 3725 s prints as "62:05.00".
  return fmt::format("{}:{:02}.{:02}", cs / 6000, (cs / 100) % 60, cs % 100);
}

// Works in two passes, since the match column's width is known only after every match text has
// been made. `matches` stays parallel to `candidates`, so one index serves both.
std::string render_candidates(std::span<const core::discogs::Candidate> candidates) {
  std::vector<std::string> matches;
  std::size_t width = 0;
  for (const auto& c : candidates) {
    matches.push_back(core::describe_match(c.match));
    width = std::max(width, chars(matches.back()));
  }
  std::string out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A width of 0 means that no candidate has a match text; the column then goes together with
    // its two-space gap.
    const std::string match = width > 0 ? pad_right(matches[i], width) + "  " : std::string();
    out += fmt::format("  {}{}  {}{}{}\n", match, pad_left(std::to_string(candidates[i].id), 9),
                       shown(core::discogs::candidate_line(candidates[i])), kDot, shown(candidates[i].url));
  }
  return out;
}

// Year, country and label are pushed only when present, and the join puts dots between what is
// there, so a missing fact leaves no doubled separator.
std::string release_heading(const core::Release& release) {
  std::vector<std::string> parts;
  parts.push_back(shown(fmt::format("{}{}{}", release.artist, kDash, release.title)));
  if (release.year) parts.push_back(std::to_string(*release.year));
  if (release.country) parts.push_back(shown(*release.country));
  if (auto label = first_label_text(release)) parts.push_back(*label);
  parts.push_back(fmt::format("Discogs {}", release.discogs_id));
  return core::join(parts, kDot);
}

std::string track_title_text(const core::Release& release, std::string_view title,
                             const std::optional<std::string>& artist) {
  // The comparison is exact, so an artist spelled with other letter case counts as different and
  // is shown. A track without an artist of its own gets the bare title.
  if (artist && *artist != release.artist) return shown(fmt::format("{}{}{}", *artist, kDash, title));
  return shown(title);
}

// Titles are built first, one for each release track, to size their column. The layout then
// decides the printed order, and its slots point back by `track_index` into both `release.tracks`
// and `titles`. The index is used unchecked, so the layout must belong to this release.
std::string render_release(const core::Release& release, const core::Layout& layout) {
  std::string out = shown(fmt::format("{}{}{}", release.artist, kDash, release.title)) + "\n";

  std::vector<std::string> facts;
  facts.push_back(fmt::format("Discogs release {}", release.discogs_id));
  if (release.year) facts.push_back(std::to_string(*release.year));
  if (release.country) facts.push_back(shown(*release.country));
  if (auto label = first_label_text(release)) facts.push_back(*label);
  if (!release.formats.empty()) facts.push_back(shown(release.formats.front()));
  out += fmt::format("  {}\n", core::join(facts, kDot));
  if (!release.url.empty()) out += fmt::format("  {}\n", shown(release.url));

  std::vector<std::string> titles;
  std::size_t title_width = 0;
  for (const core::Track& t : release.tracks) {
    titles.push_back(track_title_text(release, t.title, t.artist));
    title_width = std::max(title_width, chars(titles.back()));
  }
  // The cap limits the padding, not the text: a title of 70 characters is printed whole and moves
  // its duration to the right, while the others still line up at 60.
  title_width = std::min<std::size_t>(60, title_width);

  for (const core::Disc& disc : layout.discs) {
    if (layout.discs.size() >= 2) out += fmt::format("\nDisc {}\n", disc.number);
    for (const core::Side& side : disc.sides) {
      const std::string length = side.expected_duration ? core::format_duration(*side.expected_duration) : "?";
      out += fmt::format("\n  {}  ({})\n", side_title(side.name), length);
      for (const core::SideTrack& slot : side.tracks) {
        const core::Track& track = release.tracks[slot.track_index];
        std::string duration = "--:--";
        if (track.duration) {
          duration = core::format_duration(*track.duration);
          // Marks a duration whose source is MusicBrainz and not the Discogs listing. The column
          // of 8 has room for five characters and this mark.
          if (track.duration_source == core::DurationSource::musicbrainz) duration += " MB";
        }
        out += fmt::format("  {}  {} {}  {}\n", pad_left(std::to_string(slot.track_number), 3),
                           pad_right(shown(track.position), 5), pad_right(titles[slot.track_index], title_width),
                           pad_left(duration, 8));
      }
    }
  }

  // Counted over the release's tracks and not over the layout's slots, so it matches the total
  // from `release.tracks.size()` in the warning.
  const auto missing = static_cast<std::size_t>(
      std::count_if(release.tracks.begin(), release.tracks.end(), [](const core::Track& t) { return !t.duration; }));
  if (missing > 0) {
    out += fmt::format(
        "\nwarning: {} of {} tracks have no duration on {}. Splitting will\n"
        "         lean on gap detection and review.\n",
        missing, release.tracks.size(), "Discogs");
  }
  if (!layout.sided) {
    out +=
        "\nwarning: this listing has no side positions (A1, B1, ...). It is probably a CD or digital\n"
        "         release; pick the vinyl pressing you recorded.\n";
  }
  out += attribution_block(release.discogs_id);
  return out;
}

// The report keeps files and sides in separate lists. For each file the sides are scanned for
// those whose `file_index` points at it, so one recording can hold several sides, and they keep
// the report's order within it.
std::string render_analysis(const core::Release& release, const core::AnalysisReport& report) {
  std::string out = release_heading(release) + "\n";

  std::size_t longest = 0;
  for (const core::SideReport& side : report.sides) {
    for (const core::TrackReport& t : side.tracks) longest = std::max(longest, chars(t.title));
  }
  // At least 5, the length of the heading "Title", and at most 40. With no tracks at all `longest`
  // is 0 and the width is 5.
  const std::size_t title_width = std::min<std::size_t>(40, std::max<std::size_t>(5, longest));

  for (std::size_t i = 0; i < report.files.size(); ++i) {
    const core::AnalyzedFile& file = report.files[i];
    const std::string name = core::terminal_file_name(file.path);
    // A sample rate of 0 gives a length of zero instead of a division by zero.
    const double length = file.info.sample_rate == 0
                              ? 0.0
                              : static_cast<double>(file.info.frames) / static_cast<double>(file.info.sample_rate);
    out += fmt::format("\n{}{}{}{}{}\n", name, kDot, core::audio::describe_format(file.info), kDot,
                       format_centiseconds(length));

    for (const core::SideReport& side : report.sides) {
      if (side.file_index != i) continue;
      std::string listed;
      if (side.expected_duration) {
        // The listed length loses its fraction, while the difference keeps a tenth and its sign,
        // as in "+1.5 s". A missing difference prints as "+0.0".
        listed = fmt::format(", listed {}, {} s", core::format_duration(whole_seconds(*side.expected_duration)),
                             format_signed(side.length_diff.value_or(0.0), 1));
      }
      out += fmt::format("\n  {}  audio {}{}{} ({}{}){}\n", side_title(side.side), format_centiseconds(side.start),
                         kRange, format_centiseconds(side.end), format_centiseconds(side.end - side.start), listed,
                         side.mapping_flagged ? "  !" : "");
      // The widths here must equal those of the track rows below: 3, 5, the title width, four
      // times 9, then 4. Change both together or the headings drift from their columns.
      out += fmt::format("    {}  {} {}  {}  {}  {}  {}  {}\n", pad_left("#", 3), pad_right("Pos", 5),
                         pad_right("Title", title_width), pad_left("Start", 9), pad_left("End", 9),
                         pad_left("Length", 9), pad_left("Listed", 9), pad_left("Conf", 4));
      // Counts from 1 again on each side, unlike render_release, which prints the layout's own
      // track number.
      std::size_t row = 0;
      for (const core::TrackReport& t : side.tracks) {
        ++row;
        std::string expected = "--:--";
        if (t.expected_length) {
          expected = core::format_duration(whole_seconds(*t.expected_length));
          // An index past the release's tracks just gets no source mark; the bounds test has to
          // stand before the lookup.
          if (t.track_index < release.tracks.size() &&
              release.tracks[t.track_index].duration_source == core::DurationSource::musicbrainz) {
            expected += " MB";
          }
        }
        // Unlike in render_release, a long title is cut here, so the time columns stay aligned.
        // Control characters are replaced before the cut, so what is measured is what gets
        // printed.
        const std::string title = first_chars(shown(t.title), title_width);
        out += fmt::format("    {}  {} {}  {}  {}  {}  {}  {}{}\n", pad_left(std::to_string(row), 3),
                           pad_right(shown(t.position), 5), pad_right(title, title_width),
                           pad_left(format_centiseconds(t.start), 9), pad_left(format_centiseconds(t.end), 9),
                           pad_left(format_centiseconds(t.end - t.start), 9), pad_left(expected, 9),
                           pad_left(format_fixed(t.confidence, 2), 4), t.flagged ? " !" : "");
      }
      // `quiet` changes the label only; the range is printed in either case.
      if (side.hidden) {
        out += fmt::format("    {}: {}{}{}\n", side.hidden->quiet ? "left out" : "hidden audio",
                           format_centiseconds(side.hidden->start), kRange, format_centiseconds(side.hidden->end));
      }
    }
  }

  if (!report.warnings.empty()) {
    append_warnings(out, report.warnings);
    out += "\n! = check this during review\n";
  }
  out += attribution_block(release.discogs_id);
  return out;
}

// The order of the notes is set by the calls below. Each call adds one line with its paths joined
// by commas, or nothing for an empty list, so a result with nothing to tell stays empty.
std::string render_left_behind(const core::export_::LeftBehind& left) {
  std::string out;
  const auto note = [&](std::string_view what, const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    std::vector<std::string> names;
    for (const std::filesystem::path& path : paths) names.push_back(core::terminal_path(path));
    out += fmt::format("note: {}: {}\n", what, core::join(names, ", "));
  };
  note("put back from an interrupted export", left.put_back);
  note("removed the unfinished files of an interrupted export", left.removed);
  note("removed a second name an interrupted export gave a track in place", left.second_names);
  note("kept from an interrupted export, beside a track in place", left.kept_aside);
  note("removed the old copies an interrupted export kept beside a track", left.copies_removed);
  note("left as found from an interrupted export, as this folder can't be locked", left.untouched);
  note("an old track waits under a hidden name, as its own could not be given back", left.waiting);
  note("an old track waits under a hidden name, as this run stopped before putting it back",
       left.not_yet_back);
  note("unfinished files of an interrupted export, left as they are", left.unfinished);
  note("could not remove, left hidden", left.not_removed);
  note("another program's file under a hidden name, left as it is", left.not_ours);
  return out;
}

// The heading is written whatever the list holds, so an empty list still gives one line.
std::string render_files_in_the_way(const std::vector<std::filesystem::path>& paths) {
  std::string out = "Files in the way:\n";
  for (const std::filesystem::path& path : paths) out += fmt::format("  {}\n", core::terminal_path(path));
  return out;
}

std::string render_split_summary(const core::Release& release, const core::AnalysisReport& report,
                                 const core::export_::ExportSummary& summary, bool flac,
                                 const std::optional<std::string>& cover_problem) {
  std::string out = release_heading(release) + "\n";
  out += fmt::format("Wrote {} track(s):\n", summary.tracks.size());
  for (const auto& t : summary.tracks) {
    out += fmt::format("  {}{}\n", core::terminal_path(t.path), t.flagged ? " !" : "");
  }
  for (const auto& cover : summary.cover_files) {
    out += fmt::format("  {}\n", core::terminal_path(cover));
  }
  out += fmt::format("\nFormat: {}\n", core::join(core::export_::describe_outputs(summary, report.files, flac), "; "));
  // No gain means no line. A gain of 2.35 prints as "+2.35 dB (album peak to -1 dBFS)". The -1 is
  // a constant written here and not read from the summary.
  if (summary.gain_db) {
    out += fmt::format("Normalized: {} dB (album {} to {} {})\n", format_signed(*summary.gain_db, 2),
                       summary.true_peak ? "true peak" : "peak", format_fixed(-1.0, 0),
                       summary.true_peak ? "dBTP" : "dBFS");
  }
  const std::vector<std::uint16_t> dithered = core::export_::dithered_bit_depths(summary);
  if (!dithered.empty()) out += fmt::format("Applied TPDF dither at {}\n", core::join(bit_depth_texts(dithered), " and "));
  // A problem takes precedence: if one is given, the line about saved art is left out even when
  // cover files were listed above. With neither, nothing is said about a cover.
  if (cover_problem) {
    out += fmt::format("No cover art: {}\n", shown(*cover_problem));
  } else if (!summary.cover_files.empty()) {
    out += "Cover art embedded and saved\n";
  }
  if (!report.warnings.empty()) append_warnings(out, report.warnings);
  // These lines have already been through `shown`, so they are placed as they are. The count is of
  // flagged files, not of cuts.
  const std::vector<std::string> flagged = flagged_track_lines(summary.tracks);
  if (!flagged.empty()) {
    out += fmt::format("\n{} track(s) need review (cuts marked !):\n", flagged.size());
    for (const std::string& line : flagged) out += fmt::format("  {}\n", line);
  }
  out += attribution_block(release.discogs_id);
  return out;
}

// Position and title are joined first and cleaned as one text, so callers can print the lines
// directly.
std::vector<std::string> flagged_track_lines(std::span<const core::export_::WrittenTrack> tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) {
    if (t.flagged) out.push_back(shown(fmt::format("{} {}", t.position, t.title)));
  }
  return out;
}

// Depths are neither sorted nor made unique here; the caller's list decides both.
std::vector<std::string> bit_depth_texts(std::span<const std::uint16_t> depths) {
  std::vector<std::string> out;
  for (std::uint16_t d : depths) out.push_back(fmt::format("{}-bit", d));
  return out;
}

}  // namespace varnalo::cli

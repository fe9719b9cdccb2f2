// The review screen: its loop, its key table and the drawing of one frame.
#include "cli/review/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cli/review/restore_hook.h"
#include "cli/review/waveform.h"
#include "core/base/path_text.h"

namespace varnalo::cli::review {
namespace {

using core::review::ReviewSession;
using core::review::ScreenAction;
using core::review::SessionMode;
using core::review::SessionOutcome;

// draw_review_screen lays out its rows on the strength of these minimums. At 80×24 the cut table
// keeps 37 cells for titles (80 - 43) and takes at most 9 rows, which leaves 10 or more to the
// waveform.
constexpr int kMinWidth = 80;
constexpr int kMinHeight = 24;
// Bounds how long screen_loop waits for input, so it also paces the autosave tick and the redraws
// while something plays.
constexpr auto kPollTimeout = std::chrono::milliseconds(30);

// Drawn only where its display width fits the frame; otherwise kHelpShort stands in, which drops
// the scroll keys.
constexpr std::string_view kHelpLong =
    "↑↓ pick ←→ move [] gap a add d del u undo +- zoom <> scroll ␣,. play m map ⏎ write q quit";
constexpr std::string_view kHelpShort =
    "↑↓ pick ←→ move [] gap a add d del u undo +- zoom ␣,. play m map ⏎ write q quit";
constexpr std::string_view kMapHelp = " ↑↓ choose · ⏎ mark, then ⏎ on another to swap · Esc done";

Style fg_style(Color fg) {
  Style s;
  s.fg = fg;
  return s;
}

// An index past the end throws instead of reading out of bounds. run_review_screen gives the
// terminal back while the exception unwinds.
const core::SideState& side_at(const ReviewSession& session, std::size_t i) {
  const auto& sides = session.review.sides;
  if (i >= sides.size()) throw std::logic_error("side index past the sides");
  return sides[i];
}

// The index is compared at its full 64 bits before it is narrowed to size_t, so the cast can't
// turn a bad index into a valid one.
const core::AnalyzedFile& file_at(const ReviewSession& session, std::uint64_t i) {
  const auto& files = session.review.report.files;
  if (i >= files.size()) throw std::logic_error("recording index past the recordings");
  return files[static_cast<std::size_t>(i)];
}

std::string side_label(const core::SideState& side) {
  return side.name.empty() ? std::string("Recording") : "Side " + side.name;
}

// m:ss.mmm of a frame count, rounded to the nearest millisecond.
std::string time_text(std::uint64_t frames, std::uint32_t rate) {
  // A rate of 0 counts as 1, so the division is always defined. The product is taken in 128 bits
  // because frames * 2000 can exceed 64. Adding r before dividing by 2r rounds halves up: at
  // 48000, 24 frames give (48000 + 48000) / 96000 = 1 ms, while 23 give 0.
  const auto r = static_cast<core::Uint128>(std::max<std::uint32_t>(rate, 1));
  const auto ms = static_cast<std::uint64_t>((static_cast<core::Uint128>(frames) * 2000 + r) / (2 * r));
  return fmt::format("{}:{:02}.{:03}", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

// NaN, infinities and negative lengths become 0 before the cast, which would be undefined for
// them. Halves round up, so 59.5 gives 60, which length_text shows as 1:00.
std::uint64_t whole_seconds(double secs) {
  if (!std::isfinite(secs) || secs <= 0.0) return 0;
  return static_cast<std::uint64_t>(std::round(secs));
}

// m:ss of a length in seconds, rounded to whole seconds.
std::string length_text(double secs) {
  const std::uint64_t s = whole_seconds(secs);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// Pads by display cells, not bytes, so names with wide or multi-byte characters still line up.
// Text already wider than `cells` comes back whole and pushes later columns right; callers shorten
// long titles and file names first.
std::string align_left(std::string_view text, int cells) {
  std::string out(text);
  out.append(static_cast<std::size_t>(std::max(0, cells - display_width(text))), ' ');
  return out;
}

std::string align_right(std::string_view text, int cells) {
  std::string out(static_cast<std::size_t>(std::max(0, cells - display_width(text))), ' ');
  out += text;
  return out;
}

// Whether the whole screen can be drawn in a frame this size; else only the size line.
bool screen_fits(int width, int height) { return width >= kMinWidth && height >= kMinHeight; }

void draw_too_small(Frame& frame) {
  const int w = frame.width();
  const int h = frame.height();
  const std::string text = fmt::format("Terminal too small: Varnalo needs {}×{}, this is {}×{}", kMinWidth,
                                       kMinHeight, w, h);
  // In a window narrower than the text the centred column would be negative, so it is held at 0
  // and the text starts at the left edge.
  frame.put(std::max(0, (w - display_width(text)) / 2), h / 2, text, Style{});
}

void draw_header(Frame& frame, const ReviewSession& session) {
  const core::ReviewState& r = session.review;
  const core::SideState& side = side_at(session, r.selected_side);
  const std::string line =
      fmt::format(" {} · {}/{} · {} · {} tracks", side_label(side), r.selected_side + 1, r.sides.size(),
                  recording_file_name(session, side.file_index), side.track_count);
  Style bold;
  bold.bold = true;
  frame.put(0, 0, line, bold);

  std::vector<std::string> notes;
  const auto flagged = std::count_if(side.cuts.begin(), side.cuts.end(), [](const auto& c) { return c.flagged; });
  if (flagged > 0) notes.push_back(fmt::format("{} cut(s) to check", flagged));
  if (side.start_flagged) notes.emplace_back("check start");
  if (side.mapping_flagged) notes.emplace_back("check side order (m)");
  if (notes.empty()) return;
  const std::string text = fmt::format("{} ", fmt::join(notes, " · "));
  // The text ends in a space, so the notes stop one column short of the right edge. The strict
  // comparison below keeps at least one blank cell after the header, and also fails when `start`
  // is negative.
  const int start = frame.width() - display_width(text);
  // A note that does not fit beside the header is left out, never cut.
  if (display_width(line) < start) frame.put(start, 0, text, fg_style(colors::kRed));
}

// Row 0 belongs to the header, so the line covers rows 1 to `rows`. A position outside the view
// has no column and draws nothing.
void draw_marker(Frame& frame, int rows, std::optional<int> column, std::string_view ch, Style style) {
  if (!column) return;
  for (int y = 1; y <= rows; ++y) frame.put_keep_background(*column, y, ch, style);
}

// Drawing order matters here: the waveform fills its cells first and the markers go on top. Where
// two markers fall in the same column, the one drawn later is seen.
void draw_waveform(Frame& frame, const ReviewSession& session, int rows) {
  fill_waveform_cells(frame, session, rows);
  const core::SideState& side = side_at(session, session.review.selected_side);
  const core::review::ViewWindow view = core::review::view_window(session);
  const int w = frame.width();
  const auto column = [&](std::uint64_t f) { return column_of_frame(f, view.first, view.end, w); };
  draw_marker(frame, rows, column(side.start), "│", fg_style(side.start_flagged ? colors::kRed : colors::kGreen));
  draw_marker(frame, rows, column(side.end), "│", fg_style(colors::kGreen));
  for (const core::CutState& cut : side.cuts) {
    // Flagged wins over edited, the same precedence the table gives "!" over "*".
    const Color c = cut.flagged ? colors::kRed : cut.edited ? colors::kMagenta : colors::kBrightWhite;
    draw_marker(frame, rows, column(cut.frame), "│", fg_style(c));
  }
  Style selected = fg_style(colors::kYellow);
  selected.bold = true;
  // Drawn last so the selection stays visible when it shares a column with the start, the end or
  // another cut.
  draw_marker(frame, rows, column(core::selected_frame(session.review)), "┃", selected);
}

// The row is built in layers: the view's two end times, then the selected marker's time, then the
// playhead. Where they overlap, the later one replaces the earlier.
void draw_time_axis(Frame& frame, const ReviewSession& session, int y) {
  const core::SideState& side = side_at(session, session.review.selected_side);
  const std::uint32_t rate = file_at(session, side.file_index).info.sample_rate;
  const core::review::ViewWindow view = core::review::view_window(session);
  const int w = frame.width();
  const Style grey = fg_style(colors::kDarkGrey);
  frame.put(0, y, time_text(view.first, rate), grey);
  const std::string end_text = time_text(view.end, rate);
  frame.put(w - display_width(end_text), y, end_text, grey);

  const std::uint64_t marker = core::selected_frame(session.review);
  if (const auto col = column_of_frame(marker, view.first, view.end, w)) {
    const std::string text = "▲ " + time_text(marker, rate);
    const int tw = display_width(text);
    // Near the right edge the text flips to the left and ends at the marker's column. With w = 80,
    // a column of 75 and 10 cells of text, 85 > 80, so it starts at 66 and its last cell is 75.
    const int x = *col + tw > w ? *col - tw + 1 : *col;
    frame.put(x, y, text, fg_style(colors::kYellow));
  }
  // Sound may be playing from another recording than the one in view; its position would mean
  // nothing on this axis, so it is left out.
  if (const auto head = core::review::playhead(session); head && head->recording_index == side.file_index) {
    if (const auto col = column_of_frame(head->frame, view.first, view.end, w)) {
      frame.put(*col, y, "▶", fg_style(colors::kMagenta));
    }
  }
}

// One edge of a track: the side's start, a cut, or the side's end. In draw_cut_table row j lies
// between bounds[j] and bounds[j + 1].
struct Boundary {
  std::uint64_t frame = 0;
  double confidence = 1.0;
  bool flagged = false;
  bool edited = false;
};

// A non-finite value gives "0", since casting it to an integer would be undefined. 0.876 gives
// "88"; the caller adds the percent sign.
std::string confidence_text(double lower) {
  const double pct = std::round(lower * 100.0);
  if (!std::isfinite(pct)) return "0";
  return fmt::format("{}", static_cast<long long>(pct));
}

void draw_cut_table(Frame& frame, const ReviewSession& session, int header_row, int body_rows) {
  const core::ReviewState& r = session.review;
  const std::size_t s = r.selected_side;
  const core::SideState& side = side_at(session, s);
  const std::uint32_t rate = file_at(session, side.file_index).info.sample_rate;
  const int w = frame.width();
  // 43 is the sum of the fixed columns: 3 for the marks, 5 for the position, 1 blank, then 10, 10,
  // 8 and 6. Changing any width in the heading or the rows means changing this number too.
  const int title_width = w - 43;

  Style underlined;
  underlined.underlined = true;
  frame.put(0, header_row,
            "   " + align_left("Pos", 5) + " " + align_left("Title", title_width) + align_right("Start", 10) +
                align_right("Length", 10) + align_right("Listed", 8) + align_right("Conf", 6),
            underlined);

  // n cuts make n + 2 boundaries and so n + 1 pieces. Start and end carry a confidence of 1.0, so
  // they never lower that of the row they belong to.
  std::vector<Boundary> bounds;
  bounds.push_back({side.start, 1.0, side.start_flagged, false});
  for (const core::CutState& c : side.cuts) bounds.push_back({c.frame, c.confidence, c.flagged, c.edited});
  bounds.push_back({side.end, 1.0, false, false});

  const std::size_t n = side.cuts.size();
  const auto k = static_cast<std::size_t>(side.track_count);
  // Enough rows for whichever is longer, the pieces or the expected tracks. With 2 cuts and a
  // track count of 5 there are 3 pieces and 5 rows; the last two have no piece and show dashes.
  const std::size_t rows = std::max(n + 1, k);
  const bool end_selected = r.selection.kind == core::Marker::Kind::End;
  std::size_t selected_row = 0;
  // A selected boundary is shown on the row of the piece it starts: cut 0 begins the second piece,
  // hence index + 1. The end starts no piece, so it uses the last piece's row, n, and is told
  // apart by "<".
  switch (r.selection.kind) {
    case core::Marker::Kind::Start: selected_row = 0; break;
    case core::Marker::Kind::Cut: selected_row = r.selection.index + 1; break;
    case core::Marker::Kind::End: selected_row = n; break;
  }
  const auto visible = static_cast<std::size_t>(std::max(body_rows, 0));
  // Scrolls just far enough to keep the selected row at the bottom. With 8 visible rows and row 9
  // selected, first is 2 and rows 2 to 9 are shown.
  const std::size_t first = selected_row + 1 > visible ? selected_row + 1 - visible : 0;

  // The report may hold fewer sides than the review state; without an entry for this side, its
  // rows keep the placeholder position and title set below.
  const std::vector<core::TrackReport>* tracks = s < r.report.sides.size() ? &r.report.sides[s].tracks : nullptr;
  for (std::size_t j = first, y = 0; j < rows && y < visible; ++j, ++y) {
    std::string position = "?";
    std::string title = "(extra)";
    std::string listed;
    if (tracks != nullptr && j < tracks->size()) {
      const core::TrackReport& t = (*tracks)[j];
      position = t.position;
      title = t.title;
      if (t.expected_length) listed = length_text(*t.expected_length);
    }
    title = truncate_to_width(title, title_width);
    const int row_y = header_row + 1 + static_cast<int>(y);

    std::string line;
    // Row j needs bounds[j + 1]; past the last piece only the listed track data can be shown.
    if (j + 1 >= bounds.size()) {
      line = "   " + align_left(position, 5) + " " + align_left(title, title_width) + align_right("–", 10) +
             align_right("–", 10) + align_right(listed, 8);
    } else {
      const Boundary& a = bounds[j];
      const Boundary& b = bounds[j + 1];
      // A piece is marked when either of its edges is, so one flagged cut shows "!" on the rows
      // both before and after it.
      std::string flag = a.flagged || b.flagged ? "!" : a.edited || b.edited ? "*" : " ";
      std::string mark = " ";
      if (j == selected_row) {
        // The two leading cells hold the selection sign and the flag. A selected start or cut
        // gives ">" and then the flag, as in ">!"; a selected end puts the flag first, as in "!<".
        // The flag is kept either way.
        if (end_selected) {
          mark = flag;
          flag = "<";
        } else {
          mark = ">";
        }
      }
      // The frame numbers are unsigned, so boundaries out of order would wrap to a huge length;
      // they show as zero instead.
      const std::uint64_t length = b.frame >= a.frame ? b.frame - a.frame : 0;
      // A piece is only as certain as its weaker edge: 1.0 and 0.87 give 87%. The confidence takes
      // 5 cells and the percent sign the sixth, matching the heading's 6.
      line = mark + flag + " " + align_left(position, 5) + " " + align_left(title, title_width) +
             align_right(time_text(a.frame, rate), 10) + align_right(time_text(length, rate), 10) +
             align_right(listed, 8) + align_right(confidence_text(std::min(a.confidence, b.confidence)), 5) + "%";
    }
    Style style;
    // The selected row is reversed even when it is a surplus one; red marks the other rows past
    // the expected track count.
    if (j == selected_row) {
      style.reversed = true;
    } else if (j >= k) {
      style.fg = colors::kRed;
    }
    frame.put(0, row_y, line, style);
  }
}

// One row serves three messages, in order of urgency: the quit question hides a status, and a
// status hides the playing notice. Text starts in column 1, hence the width less one.
void draw_status(Frame& frame, const ReviewSession& session, int y) {
  const int max = frame.width() - 1;
  if (session.mode == SessionMode::ConfirmQuit) {
    Style s = fg_style(colors::kYellow);
    s.bold = true;
    frame.put(1, y, core::review::quit_question(session), s, max);
  } else if (session.status) {
    frame.put(1, y, *session.status, fg_style(colors::kYellow), max);
  } else if (core::review::playhead(session)) {
    frame.put(1, y, "Playing · Esc stops", fg_style(colors::kMagenta), max);
  }
}

void draw_side_map(Frame& frame, const ReviewSession& session) {
  const int w = frame.width();
  const int h = frame.height();
  const std::size_t count = session.review.sides.size();
  const int pw = std::min(70, w);
  // The 4 extra rows are the two borders, an empty line and the help line. Three sides make a box
  // of 7 rows, as long as the frame is that high.
  const int ph = static_cast<int>(std::min<std::size_t>(count + 4, static_cast<std::size_t>(h)));
  const int left = (w - pw) / 2;
  const int top = (h - ph) / 2;
  // The box lies over the finished review screen, so its area is emptied before anything is drawn
  // in it.
  frame.clear(left, top, pw, ph);

  std::string rule;
  for (int i = 0; i < pw - 2; ++i) rule += "─";
  frame.put(left, top, "┌" + rule + "┐", Style{});
  frame.put(left, top + ph - 1, "└" + rule + "┘", Style{});
  for (int y = top + 1; y < top + ph - 1; ++y) {
    frame.put(left, y, "│", Style{});
    frame.put(left + pw - 1, y, "│", Style{});
  }
  const int inner = pw - 2;
  // Written after the top border, replacing part of its rule.
  frame.put(left + 1, top, " Sides and recordings ", Style{}, inner);

  const int last_inner_row = top + ph - 2;
  int y = top + 1;
  // Sides take the inner rows first; the help line below appears only if a row is left after them
  // and the empty line.
  for (std::size_t i = 0; i < count && y <= last_inner_row; ++i, ++y) {
    Style style;
    style.reversed = i == session.map_cursor;
    frame.put(left + 1, y, side_summary_row(session, i), style, inner);
  }
  ++y;  // an empty line
  if (y <= last_inner_row) frame.put(left + 1, y, kMapHelp, fg_style(colors::kDarkGrey), inner);
}

// Whether the key is Control+c, which leaves from every mode.
bool is_interrupt(const KeyEvent& key) { return key.code == KeyCode::Char && key.ch == U'c' && key.control; }

// What the last successful show put on the screen. The loop compares the session with it to decide
// on a redraw, and judges keys by the size the user was actually shown, not by a size that may
// have changed since.
struct DrawnState {
  bool fits = true;  // the whole screen, not only the size line
  bool playing = false;
  std::optional<std::string> status;
};

// Reads the size once, so the frame and `fits` agree. `drawn` is updated only after the terminal
// accepted the frame; on failure it still describes the earlier one.
std::expected<void, ScreenError> show(Terminal& terminal, const ReviewSession& session, DrawnState& drawn) {
  const Size size = terminal.size();
  Frame frame(size.width, size.height);
  draw_review_screen(frame, session);
  if (auto shown = terminal.draw(frame); !shown) return std::unexpected(ScreenError{shown.error()});
  drawn.fits = screen_fits(size.width, size.height);
  drawn.playing = core::review::playhead(session).has_value();
  drawn.status = session.status;
  return {};
}

// Draws once, then alternates autosave and a short wait for input. A wait without an event redraws
// only if something visible changed; any event leads to a redraw unless it ends the loop. Returns
// an outcome other than Continue, or the terminal's error; closing the session and giving the
// terminal back are left to run_review_screen.
std::expected<SessionOutcome, ScreenError> screen_loop(ReviewSession& session, Terminal& terminal) {
  DrawnState drawn;
  if (auto ok = show(terminal, session, drawn); !ok) return std::unexpected(ok.error());
  for (;;) {
    // Runs before each wait, so saving goes on while the user is idle. The session's own clock,
    // when set, replaces the steady clock. A status set here is picked up by the comparison with
    // `drawn` below.
    core::review::autosave_tick(session, session.clock ? session.clock->now() : std::chrono::steady_clock::now());
    auto polled = terminal.poll_event(kPollTimeout);
    if (!polled) return std::unexpected(ScreenError{polled.error()});
    if (!*polled) {
      // Redraw while something plays, once more when it stopped (to drop the playing
      // notice), and when the autosave put its failure in the status line.
      const bool playing = core::review::playhead(session).has_value();
      if (playing || drawn.playing || session.status != drawn.status) {
        if (auto ok = show(terminal, session, drawn); !ok) return std::unexpected(ok.error());
      }
      continue;
    }
    const Event& event = **polled;
    // Terminals that report key releases would otherwise make one keystroke act twice. Repeats do
    // count, so holding an arrow keeps moving.
    if (event.type == Event::Type::Key && event.key.kind != KeyKind::Release) {
      // Tested before the key table, which ignores Control on characters and would take this for a
      // plain c. It leaves without the quit question, whatever the mode or window size.
      if (is_interrupt(event.key)) return SessionOutcome{SessionOutcome::Kind::Quit, std::nullopt, std::nullopt};
      const ScreenAction action = screen_action_of_key(event.key);
      if (!drawn.fits) {
        // The user sees only the size line: no key acts on what it hides, but q leaves,
        // without the quit question it could not show (the cuts are saved on the way out).
        if (action.kind == ScreenAction::Kind::Quit) {
          return SessionOutcome{SessionOutcome::Kind::Quit, std::nullopt, std::nullopt};
        }
      } else {
        SessionOutcome outcome = core::review::apply_screen_action(session, action);
        if (outcome.kind != SessionOutcome::Kind::Continue) return outcome;
      }
    }
    // Reached after resizes and ignored keys as well; show asks for the size again, so this is how
    // a new window size takes effect.
    if (auto ok = show(terminal, session, drawn); !ok) return std::unexpected(ok.error());
  }
}

}  // namespace

// Text that fits comes back whole. Otherwise one cell is kept for "…", and the result can fall a
// cell short: three characters of 2 cells each, cut to 4, give one character and "…", 3 cells in
// all. The width should be at least 1, as the mark is added regardless.
std::string truncate_to_width(std::string_view text, int width) {
  if (display_width(text) <= width) return std::string(text);
  // Cut by cells, not characters, so wide characters cannot push past the width.
  std::string out;
  int used = 0;
  for (const auto& [cp, bytes] : utf8_chars(text)) {
    const int cw = char_width(cp);
    if (used + cw > width - 1) break;
    out += bytes;
    used += cw;
  }
  return out + "…";
}

// Maps a frame of the view to a column, with both ends included. For a view of 0 to 1000 and 80
// columns, frame 500 gives 40, and frame 1000 gives 80, which is held at the last column, 79. An
// empty view counts as a span of 1 to avoid dividing by zero, and the 128-bit product can't
// overflow. If `end` lies before `first`, no frame passes the first test, so the subtraction never
// wraps.
std::optional<int> column_of_frame(std::uint64_t frame, std::uint64_t first, std::uint64_t end, int width) {
  if (width <= 0 || frame < first || frame > end) return std::nullopt;
  const auto span = std::max<std::uint64_t>(end - first, 1);
  const auto col = static_cast<core::Uint128>(frame - first) * static_cast<unsigned>(width) / span;
  return static_cast<int>(std::min<core::Uint128>(col, static_cast<unsigned>(width - 1)));
}

std::string recording_file_name(const ReviewSession& session, std::size_t recording) {
  return core::terminal_file_name(file_at(session, recording).path);
}

std::string side_summary_row(const ReviewSession& session, std::size_t i) {
  const core::SideState& side = side_at(session, i);
  const core::AnalyzedFile& file = file_at(session, side.file_index);
  const bool marked = session.mode == SessionMode::SideMapMarked && i == session.marked_row;
  std::string row;
  row += i == session.map_cursor ? ">" : " ";
  row += marked ? "*" : " ";
  row += " " + align_left(side_label(side), 8) + " " +
         align_left(truncate_to_width(recording_file_name(session, side.file_index), 20), 20) + " ";

  const double rate = std::max<double>(file.info.sample_rate, 1.0);
  // An end before the start counts as a length of zero instead of wrapping.
  const double recorded = static_cast<double>(side.end >= side.start ? side.end - side.start : 0) / rate;
  const auto& report_sides = session.review.report.sides;
  const std::optional<double> listed = i < report_sides.size() ? report_sides[i].expected_duration : std::nullopt;
  if (listed) {
    // The sign tells whether the recording is longer (+) or shorter (-) than listed; equal lengths
    // give +0:00. The difference is rounded on its own, so it can be a second off the two lengths
    // shown: 61.4 and 59.6 print as 1:01 and 1:00 with +0:02.
    row += fmt::format("{} recorded, {} listed ({}{})", length_text(recorded), length_text(*listed),
                       *listed <= recorded ? "+" : "-", length_text(std::abs(recorded - *listed)));
  } else {
    row += fmt::format("{} recorded", length_text(recorded));
  }
  return row;
}

// Knows nothing of the session's mode: Enter is Write in the side map too, and
// apply_screen_action, which has the session, settles what it means there. Modifiers affect only
// the arrow step, where Control wins over Shift. Capital letters are not mapped.
ScreenAction screen_action_of_key(const KeyEvent& key) {
  using Kind = ScreenAction::Kind;
  const std::int64_t step = key.control ? 1000 : key.shift ? 10 : 100;
  switch (key.code) {
    case KeyCode::Tab: return ScreenAction::of(Kind::NextSide);
    case KeyCode::BackTab: return ScreenAction::of(Kind::PrevSide);
    case KeyCode::Up: return ScreenAction::of(Kind::Up);
    case KeyCode::Down: return ScreenAction::of(Kind::Down);
    case KeyCode::Left: return ScreenAction::move(-step);
    case KeyCode::Right: return ScreenAction::move(step);
    case KeyCode::Esc: return ScreenAction::of(Kind::Escape);
    case KeyCode::Enter: return ScreenAction::of(Kind::Write);
    // The one code that goes on to the character table below; the others return from this switch.
    case KeyCode::Char: break;
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::Backspace:
    case KeyCode::Delete:
    case KeyCode::Insert:
    case KeyCode::Function:
    case KeyCode::Other: return ScreenAction::of(Kind::None);
  }
  switch (key.ch) {
    case U'[': return ScreenAction::of(Kind::PrevGap);
    case U']': return ScreenAction::of(Kind::NextGap);
    case U'a': return ScreenAction::of(Kind::Add);
    case U'd': return ScreenAction::of(Kind::Delete);
    case U'u': return ScreenAction::of(Kind::Undo);
    case U'+':
    case U'=': return ScreenAction::of(Kind::ZoomIn);
    case U'-': return ScreenAction::of(Kind::ZoomOut);
    case U'<': return ScreenAction::scroll(-0.5);
    case U'>': return ScreenAction::scroll(0.5);
    case U' ': return ScreenAction::play(-3.0, 3.0);
    case U',': return ScreenAction::play(-3.0, 0.0);
    case U'.': return ScreenAction::play(0.0, 3.0);
    case U'm': return ScreenAction::of(Kind::Map);
    case U'q': return ScreenAction::of(Kind::Quit);
    case U'y': return ScreenAction::of(Kind::Yes);
    default: return ScreenAction::of(Kind::None);
  }
}

// From the top: header, waveform, time axis, cut table, footer, status, help. Five rows are fixed
// and the table and waveform share the rest. With h = 24, 5 cuts and 6 tracks the table takes 7
// rows (heading and 6 tracks) and the waveform 12; the axis is on row 13, the table on 14 to 20,
// the footer on 21.
void draw_review_screen(Frame& frame, const ReviewSession& session) {
  const int w = frame.width();
  const int h = frame.height();
  if (!screen_fits(w, h)) {
    draw_too_small(frame);
    return;
  }
  const core::SideState& side = side_at(session, session.review.selected_side);
  const std::size_t table_rows = std::max(side.cuts.size() + 1, static_cast<std::size_t>(side.track_count)) + 1;
  // The table gets at most half of the shared rows so that a long track list can't squeeze out the
  // waveform; draw_cut_table scrolls within what it gets.
  const int table = static_cast<int>(std::min<std::size_t>(table_rows, static_cast<std::size_t>((h - 5) / 2)));
  const int wave_rows = h - 5 - table;

  draw_header(frame, session);
  draw_waveform(frame, session, wave_rows);
  draw_time_axis(frame, session, wave_rows + 1);
  draw_cut_table(frame, session, wave_rows + 2, table - 1);
  frame.put(0, h - 3, session.footer, fg_style(colors::kDarkGrey));
  draw_status(frame, session, h - 2);
  const std::string_view help = display_width(kHelpLong) <= w ? kHelpLong : kHelpShort;
  frame.put(0, h - 1, help, fg_style(colors::kDarkGrey));
  // Drawn last, since the map covers part of the screen beneath it.
  if (session.mode == SessionMode::SideMap || session.mode == SessionMode::SideMapMarked) {
    draw_side_map(frame, session);
  }
}

// Expects a terminal already taken over. The order on the way out matters: the loop ends, the
// terminal is given back, and only then is the session closed, so whatever closing prints or waits
// for happens on the normal screen.
std::expected<SessionOutcome, ScreenError> run_review_screen(ReviewSession& session, Terminal& terminal) {
  // A broken invariant while the screen runs gives the terminal back before it is reported:
  // through the hook when nothing catches it, else while the stack unwinds.
  const RestoreHook hook([&terminal] { (void)terminal.restore(); });
  // Destroyed before `hook`, as it is declared after it. The terminal may thus be restored by
  // both, which Terminal::restore allows.
  struct GiveBackOnUnwind {
    Terminal& terminal;
    bool armed = true;
    ~GiveBackOnUnwind() {
      if (armed) (void)terminal.restore();
    }
  } guard{terminal};
  auto result = screen_loop(session, terminal);
  // Disarmed because the explicit call below does the same work and, unlike a destructor, can
  // report a failure.
  guard.armed = false;
  // The terminal comes back before anything else happens; its own failure is only told.
  if (auto restored = terminal.restore(); !restored) {
    std::fprintf(stderr, "warning: could not restore the terminal: %s\n", restored.error().c_str());
  }
  // A screen that failed counts as a quit, so the session is closed in that case too before the
  // error is returned. Moving the value out leaves `result` engaged, so the test below still tells
  // success from failure.
  SessionOutcome outcome = result ? std::move(*result)
                                  : SessionOutcome{SessionOutcome::Kind::Quit, std::nullopt, std::nullopt};
  outcome = core::review::close_review_session(session, std::move(outcome));
  if (!result) return std::unexpected(result.error());
  return outcome;
}

// If the terminal can't be opened, the error returns at once and the session is neither changed
// nor closed here. The terminal object outlives the inner call, whose hook and guard refer to it.
std::expected<SessionOutcome, ScreenError> run_review_screen(ReviewSession& session) {
  auto terminal = open_terminal();
  if (!terminal) return std::unexpected(ScreenError{terminal.error()});
  return run_review_screen(session, **terminal);
}

}  // namespace varnalo::cli::review

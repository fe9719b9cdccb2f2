// The review screen: the full-screen view in which the user checks and corrects the cuts,
// drawn from the review session on every turn, with keys turned into screen actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/review/frame.h"
#include "cli/review/terminal.h"
#include "core/review/session.h"

namespace varnalo::cli::review {

// A failure of the terminal while the screen ran: taking it over, drawing or reading input.
struct ScreenError {
  std::string msg;
  std::string message() const { return msg; }
};

// Takes over the terminal and runs until the session answers Quit or Write (Control+c
// saves and quits). While the terminal is too small for the screen no key acts, but q
// and Control+c leave. On every way out the terminal is given back first, then the
// session saves its cuts if they changed.
std::expected<core::review::SessionOutcome, ScreenError> run_review_screen(
    core::review::ReviewSession& session);
// The same on a terminal already taken over; the session's clock paces the autosave.
std::expected<core::review::SessionOutcome, ScreenError> run_review_screen(
    core::review::ReviewSession& session, Terminal& terminal);

// Draws one whole frame of the session; its width and height are the screen's.
void draw_review_screen(Frame& frame, const core::review::ReviewSession& session);

// The action of a key, regardless of the mode: the key table.
core::review::ScreenAction screen_action_of_key(const KeyEvent& key);

// One line of the side-map popup for side `side`.
std::string side_summary_row(const core::review::ReviewSession& session, std::size_t side);

// The text unchanged when it fits in `width` cells, else cut to fit with "…" in the last cell.
std::string truncate_to_width(std::string_view text, int width);

// The last component of the recording's path (the whole path when it has none), marked as
// every line that names a path shows it: control and bidirectional characters as markers.
std::string recording_file_name(const core::review::ReviewSession& session, std::size_t recording);

// The cell column of frame f in the view [first, end] across `width` cells; absent for a
// frame outside the view.
std::optional<int> column_of_frame(std::uint64_t frame, std::uint64_t first, std::uint64_t end, int width);

}  // namespace varnalo::cli::review

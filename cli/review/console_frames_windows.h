// A frame as VT sequences for the console, in pieces that each go to the console in a
// write of their own.
#pragma once

#include <string>
#include <vector>

#include "cli/review/frame.h"

namespace varnalo::cli::review {

// The pieces that take the screen from `shown` (nothing: unknown, so it is cleared first)
// to `frame`: every row that differs, whole. A piece is a carriage return, a cursor move,
// a style and text of that style, and never longer than a line of the screen: a console
// that keeps the sequences in its cells as text (Wine's) then never wraps one onto a line
// of its own, and every piece begins where its cursor move puts it. The style is given
// whole in each piece, so no piece depends on one before it.
std::vector<std::wstring> frame_pieces(const Frame* shown, const Frame& frame);

// The units a piece takes at most after its carriage return on a screen `width` cells
// wide: a line less one, but room for a move, a full style and a character on any screen.
std::size_t piece_limit(int width);

}  // namespace varnalo::cli::review

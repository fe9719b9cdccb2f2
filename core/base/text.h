// Unicode text helpers: White_Space trimming, character classes, lower-casing, joining, and
// the UTF-8 checks and iteration that the rest of the program shares.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace varnalo::core {

// Unicode character properties of one code point.
bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general category N (Nd, Nl, No)

// The text without White_Space characters at either end. Bytes that are not valid UTF-8
// count as other characters and stay.
std::string_view trim(std::string_view text);

// Full Unicode lower-casing (language-neutral); invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);

// A key that two names share wherever some file system that folds letter case (each by a
// table of its own) may take them for one: composed (NFC), then case folded, upper-cased
// and folded again, so that ſ and s, µ and μ, the Kelvin sign and k, ı and i, ς and σ, ß
// and ss share it. Invalid UTF-8 becomes U+FFFD.
std::string case_key(std::string_view text);

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
  std::size_t valid_up_to;                // bytes before the first bad sequence
  std::optional<std::size_t> error_len;   // length of the bad sequence; absent when the text ends inside a character
};

// Nothing when the bytes are valid UTF-8 (surrogates and values past U+10FFFF are not).
std::optional<Utf8Error> check_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The bytes with every bad sequence replaced by U+FFFD (one per maximal bad part).
std::string to_utf8_lossy(std::string_view bytes);

// A control character as terminals take it: C0 (U+0000 to U+001F), DEL and C1 (U+0080 to
// U+009F). ESC, BEL and CSI start the sequences that move the cursor or set the window title.
bool is_control(char32_t c);

// The embeddings, overrides and isolates of bidirectional text (U+202A to U+202E, U+2066 to
// U+2069): they reorder what a terminal shows after them, so a name could read as another.
bool is_bidi_control(char32_t c);

// Whether terminal_text leaves line feeds alone: a text of several lines keeps them, a text
// placed within one line (a title in a listing) must not break it.
enum class LineFeeds { Replace, Keep };

// Text from outside (Discogs, file names) as it may reach a terminal: each control character,
// line feeds excepted when kept, and each bad UTF-8 sequence becomes U+FFFD. A carriage return
// is always replaced, since it lets text overwrite its own line. One character stays one
// character, so widths counted before and after agree.
std::string terminal_text(std::string_view text, LineFeeds line_feeds = LineFeeds::Replace);

// Decodes the code point at `pos` and moves `pos` past it; a bad sequence gives U+FFFD and
// is stepped over as one. `pos` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c` (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t c);
// The same, a surrogate encoded like any other code point: a Windows name may hold one
// without its pair, and its text keeps it. `c` must be at most U+10FFFF.
void append_utf8_keeping_surrogates(std::string& out, char32_t c);

// Number of code points, a bad sequence counting as one.
std::size_t code_point_count(std::string_view text);

// Case folding of the letters A to Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// A token as error lines quote it: each C0 control character and each bidirectional
// control as a marker such as "<U+000A>" or "<U+202E>", so that the error stays one line
// and reads in the order it was typed; its first few dozen characters as shown, then "…"
// when it is longer, cut between characters and never within a marker.
std::string token_excerpt(std::string_view token);
// Outside text (a reply body, a typed value, a setting, a file name) as a message quotes it
// whole: the same markers, so that every line break of an error is the program's own. DEL
// and C1 break no line and stay; terminal_text replaces them where the text is printed.
std::string mark_control_characters(std::string_view text);

// The items (anything that reads as a string view) with `separator` between each two. An
// empty item keeps its separators, so joined tag values split back into as many as there were.
template <std::ranges::input_range Items>
  requires std::convertible_to<std::ranges::range_reference_t<Items>, std::string_view>
std::string join(Items&& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (auto&& item : items) {
    if (!first) out += separator;
    first = false;
    out += std::string_view(item);
  }
  return out;
}

}  // namespace varnalo::core

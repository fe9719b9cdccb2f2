// Unicode text helpers; character properties and lower-casing come from ICU.
#include "core/base/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

namespace varnalo::core {

namespace {

// Checks, cleans and compares UTF-8 text. Nearly all the byte-level work rests on one decoding
// step, which reports a character or a bad sequence and the bytes it took; callers advance by that
// length, which is at least 1, so their loops end even on broken input. Character properties and
// full case mapping go through ICU, while the ASCII helpers work on bytes alone. Text meant for
// display has its control characters replaced or written out as visible markers.
constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t code_point;  // kReplacement for a bad sequence
  std::size_t length;   // bytes taken, at least 1
  bool bad;
  bool incomplete;      // bad because the text ends inside the character
};

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

char lower_ascii_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One step of UTF-8 decoding; a bad sequence is its maximal valid-looking start.
Step decode(std::string_view text, std::size_t pos) {
  // `pos` must lie inside the text; there is no check for an empty or finished one.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, false, false};
  std::size_t need = 0;
  // Bounds for the second byte only; later bytes may be anything from 0x80 to 0xBF. Narrowing them
  // for some first bytes rejects overlong forms, surrogates and values past the Unicode range.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kReplacement, 1, true, false};
  }
  // Each round shifts in six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, with length 3.
  for (std::size_t k = 1; k <= need; ++k) {
    // E2 82 at the end of the text gives length 2 and incomplete. E2 followed by "A" instead fails
    // below with length 1, so the "A" is decoded on its own next.
    if (pos + k >= text.size()) return {kReplacement, k, true, true};
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if (!in(b, k == 1 ? lo : 0x80, k == 1 ? hi : 0xBF)) return {kReplacement, k, true, false};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, need + 1, false, false};
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

// Covers the whole number category, so letter numbers such as Ⅷ and fractions such as ½ count
// besides digits.
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

// Returns a view into the caller's text, which must outlive it. Bad bytes count as content and
// stop the trimming.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step s = decode(text, begin);
    if (s.bad || !is_white_space(s.code_point)) break;
    begin += s.length;
  }
  // From the end: step back over continuation bytes to the start of the last character.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    const Step s = decode(text, start);
    // The character must end exactly at `end`. In "a", space, 0x80 the step back lands on the
    // space, whose length of 1 stops short of the stray byte, so nothing is cut.
    if (s.bad || start + s.length != end || !is_white_space(s.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Makes a key for comparing, not for showing. Composing first lets e plus a combining accent match
// é, and folding makes ß equal to ss.
std::string case_key(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If the normaliser is unavailable or fails, the key is built from the text as given.
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(composed);
  }
  // Folding alone keeps ı apart from i, which tables built by upper-casing join.
  u.foldCase();
  // Folding leaves ı alone, upper-casing makes it I, and the second folding makes that i, so both
  // letters share a key.
  u.toUpper(icu::Locale::getRoot());
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Reports the first fault only. "ab" followed by E2 82 gives position 2 and no length, since more
// bytes could complete it; "ab" followed by E2 and "(" gives position 2 and length 1.
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step s = decode(bytes, pos);
    if (s.bad) {
      if (s.incomplete) return Utf8Error{pos, std::nullopt};
      return Utf8Error{pos, s.length};
    }
    pos += s.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !check_utf8(bytes).has_value(); }

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step s = decode(bytes, pos);
    if (s.bad) {
      // One marker stands for a whole bad sequence, so E2 82 before "A" gives a single U+FFFD and
      // then "A".
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(pos, s.length));
    }
    pos += s.length;
  }
  return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::string terminal_text(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Step s = decode(text, pos);
    // A bad sequence decodes as U+FFFD, so it can't pass for a line feed. Tabs and carriage
    // returns are replaced in either mode.
    const bool kept_feed = s.code_point == U'\n' && line_feeds == LineFeeds::Keep;
    if (s.bad || (is_control(s.code_point) && !kept_feed)) {
      append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(pos, s.length));
    }
    pos += s.length;
  }
  return out;
}

// `pos` must be inside the text and moves by at least one byte. A bad sequence and a genuine
// U+FFFD give the same answer.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Step s = decode(text, pos);
  pos += s.length;
  return s.code_point;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  append_utf8_keeping_surrogates(out, c);
}

// Expects at most 0x10FFFF. A surrogate is written as three bytes, which decode rejects, so such
// output is not valid UTF-8.
void append_utf8_keeping_surrogates(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A bad sequence counts as one.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

// Bytes from 0x80 up are untouched, so the length stays the same and multi-byte characters
// survive.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii_letter(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii_letter(a[i]) != lower_ascii_letter(b[i])) return false;
  }
  return true;
}

namespace {

// The text with its C0 and bidirectional controls as markers, up to `limit` characters as
// shown (a marker counts the characters it shows, and once begun is shown whole), then "…"
// when some are left.
std::string marked(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  std::size_t pos = 0;
  while (shown < limit && pos < text.size()) {
    const std::size_t start = pos;
    if (const char32_t c = next_code_point(text, pos); c < 0x20 || is_bidi_control(c)) {
      const std::string marker = fmt::format("<U+{:04X}>", static_cast<unsigned>(c));
      out += marker;
      // A marker such as <U+001B> counts 8, so with a limit of 40 and 39 shown it ends at 47 and
      // the loop stops.
      shown += marker.size();
    } else {
      out += text.substr(start, pos - start);
      ++shown;
    }
  }
  // Tests the bytes left rather than the count, so text that exactly fills the limit gets no "…".
  if (pos < text.size()) out += "…";
  return out;
}

}  // namespace

std::string token_excerpt(std::string_view token) {
  // Enough to recognise the token; the error's position says where the whole of it is.
  return marked(token, 40);
}

std::string mark_control_characters(std::string_view text) {
  return marked(text, std::string_view::npos);
}

}  // namespace varnalo::core

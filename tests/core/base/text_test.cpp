// Unicode trimming, character classes, lower-casing, UTF-8 checks and joining.
#include "core/base/text.h"

#include <array>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// Runs the text functions over tables of input and expected output. Much of the input is broken
// UTF-8, and the functions treat it differently: trim and mark_control_characters keep a bad part
// as it is, while to_lower, to_utf8_lossy and terminal_text put U+FFFD in its place. The tests
// share no state, and the table loops name their row through SCOPED_TRACE, so a failure tells
// which input caused it.
struct TrimCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(Trim, RemovesWhiteSpacePropertyCharactersAtBothEnds) {
  // White space means the Unicode property, not whatever looks blank: U+0085 and U+3000 go, while
  // U+200B, U+FEFF and U+180E stay. Bad bytes count as text, so they end the trimming and keep the
  // space between them.
  const TrimCase cases[] = {
      {"ascii", "  a b  ", "a b"},
      {"controls", "\t\n\v\f\r x \r\n", "x"},
      {"next line and no-break space", "\xc2\x85\xc2\xa0x\xc2\xa0", "x"},
      {"ideographic and line separators", "\xe3\x80\x80x\xe2\x80\xa8\xe2\x80\xa9", "x"},
      {"en quad to hair space, narrow nbsp", "\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xaf\xe2\x81\x9f", "x"},
      {"ogham space mark", "\xe1\x9a\x80x", "x"},
      {"zero width space is not white space", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {"byte order mark is not white space", "x\xef\xbb\xbf", "x\xef\xbb\xbf"},
      {"mongolian vowel separator is not white space", "\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},
      {"only white space", " \xe3\x80\x80 ", ""},
      {"empty", "", ""},
      {"invalid bytes stay", " \xff \xe2\x82", "\xff \xe2\x82"},
      {"inner white space stays", "a\xc2\xa0\xc2\xa0" "b", "a\xc2\xa0\xc2\xa0" "b"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.input), c.want);
  }
}

TEST(CharacterClasses, FollowUnicodeProperties) {
  for (char32_t c : {U'a', U'Z', U'\u00e9', U'\u00df', U'\u4e2d', U'\u0628', U'\u2160'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_alphabetic(c));
  }
  // U+2160, a Roman numeral, is also in the list above: the classes overlap, so neither can be
  // taken as the opposite of the other.
  for (char32_t c : {U'0', U'9', U'\u00bd', U'\u0661', U'\u2160', U'\u00b2'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_numeric(c));
  }
  for (char32_t c : {U'-', U'_', U' ', U'.', U'\u00d7', U'\U0001f3b5'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_alphabetic(c));
    EXPECT_FALSE(is_numeric(c));
  }
  EXPECT_FALSE(is_numeric(U'a'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200b'));
}

TEST(ToLower, UsesFullUnicodeMapping) {
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("\xc3\x84PFEL"), "\xc3\xa4pfel");                        // Ä
  EXPECT_EQ(to_lower("\xc4\xb0"), "i\xcc\x87");                              // İ becomes i + combining dot
  // The same capital gives CF 83 at the start of the word and CF 82 at its end, which a mapping of
  // one character at a time cannot do.
  EXPECT_EQ(to_lower("\xce\xa3\xce\x91\xce\xa3"), "\xcf\x83\xce\xb1\xcf\x82");  // ΣΑΣ: final sigma
  EXPECT_EQ(to_lower("A\xff"), "a\xef\xbf\xbd");
}

struct Utf8Case {
  const char* name;
  std::string input;
  bool valid;
  std::size_t valid_up_to = 0;
  // Length of the bad sequence, or nothing where the input ends inside a character that more bytes
  // could still complete.
  std::optional<std::size_t> error_len;
};

TEST(CheckUtf8, FindsTheFirstBadSequenceAndItsLength) {
  // The bad length covers the bytes that could still begin a character. F0 9F 98 is a valid start
  // broken by x, so it is 3; after E0 the byte 80 is not allowed, so only E0 counts and it is 1.
  const Utf8Case cases[] = {
      {"valid mix", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"empty", "", true},
      {"stray continuation", "ab\x80", false, 2, 1},
      {"invalid byte", "ab\xff", false, 2, 1},
      {"overlong two bytes", "\xc0\xaf", false, 0, 1},
      {"overlong three bytes", "\xe0\x80\xaf", false, 0, 1},
      {"surrogate", "x\xed\xa0\x80", false, 1, 1},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false, 0, 1},
      {"broken after two bytes", "\xf0\x9f\x98x", false, 0, 3},
      {"broken after one byte", "\xe2(\xa1", false, 0, 1},
      {"ends inside a character", "a\xf0\x9f\x98", false, 1, std::nullopt},
      {"ends after a lead byte", "ab\xe2", false, 2, std::nullopt},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto err = check_utf8(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    ASSERT_EQ(!err.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(err->valid_up_to, c.valid_up_to);
      EXPECT_EQ(err->error_len, c.error_len);
    }
  }
}

TEST(Utf8Lossy, ReplacesEachBadPartOnce) {
  EXPECT_EQ(to_utf8_lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(to_utf8_lossy("\xf0\x9f\x98x"), "\xef\xbf\xbdx");
  EXPECT_EQ(to_utf8_lossy("x\xe2\x82"), "x\xef\xbf\xbd");
  EXPECT_EQ(to_utf8_lossy("\x80\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(to_utf8_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(TerminalText, ReplacesControlCharactersAndKeepsLineFeedsOnlyWhenAsked) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* name;
    std::string input;
    std::string one_line;  // line feeds replaced
    std::string lines;     // line feeds kept
  };
  // C1 characters are matched as code points, not bytes: C2 9B gives one mark, and C2 A0, just
  // past the range, stays. Keeping line feeds spares nothing else, so the carriage return of a CR
  // LF pair is still replaced.
  const std::vector<Case> cases = {
      {"plain text and its marks", "Caf\xc3\xa9 \xe2\x80\x93 \xc2\xa0\xc2\xb7",
       "Caf\xc3\xa9 \xe2\x80\x93 \xc2\xa0\xc2\xb7", "Caf\xc3\xa9 \xe2\x80\x93 \xc2\xa0\xc2\xb7"},
      {"clear screen", "a\x1b[2Jb", "a" + r + "[2Jb", "a" + r + "[2Jb"},
      {"window title", "\x1b]0;pwned\x07", r + "]0;pwned" + r, r + "]0;pwned" + r},
      {"NUL and the last C0", std::string("a\0b\x1f", 4), "a" + r + "b" + r, "a" + r + "b" + r},
      {"DEL", "a\x7f", "a" + r, "a" + r},
      {"C1 CSI, NEL and the last C1", "\xc2\x9b" "2J\xc2\x85\xc2\x9f", r + "2J" + r + r, r + "2J" + r + r},
      {"first character past C1", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      {"tab", "a\tb", "a" + r + "b", "a" + r + "b"},
      {"line feed", "a\nb", "a" + r + "b", "a\nb"},
      {"carriage return, even between lines", "a\r\nb", "a" + r + r + "b", "a" + r + "\nb"},
      {"bad UTF-8 once per bad part", "a\xff\xe2\x82", "a" + r + r, "a" + r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_text(c.input), c.one_line);
    EXPECT_EQ(terminal_text(c.input, LineFeeds::Keep), c.lines);
    // Each control character or bad part becomes exactly one U+FFFD, so the count holds: a, FF and
    // the cut-off E2 82 count as 3 before and after.
    EXPECT_EQ(code_point_count(terminal_text(c.input)), code_point_count(c.input));
  }
}

TEST(Utf8Iteration, DecodesAndEncodesCodePoints) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff";
  std::vector<char32_t> seen;
  // The header has no step because next_code_point moves pos itself; it must move past a bad byte
  // too, or the loop would not end.
  for (std::size_t pos = 0; pos < text.size();) seen.push_back(next_code_point(text, pos));
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00e9', U'\u20ac', U'\U0001f600', U'\ufffd'}));
  EXPECT_EQ(code_point_count(text), 5u);

  std::string out;
  for (char32_t c : seen) append_utf8(out, c);
  // The round trip is not byte for byte: FF was read as U+FFFD and is written as EF BF BD, so 11
  // bytes become 13.
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(AsciiCase, FoldsOnlyTheLettersAToZ) {
  EXPECT_EQ(ascii_lower("MaSTER [Z]@"), "master [z]@");
  EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89") << "non-ASCII letters stay";
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool want;
  };
  // The codes of [ and { are 0x5B and 0x7B, apart by the same 0x20 as A and a, so folding by that
  // bit alone would make them equal.
  const Case cases[] = {
      {"case differs", "None", "nONE", true},
      {"empty", "", "", true},
      {"lengths differ", "release", "releases", false},
      {"non-ASCII letters are not folded", "\xc3\x89", "\xc3\xa9", false},
      {"bracket is not a letter's case", "[", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.want);
  }
}

TEST(Join, PutsTheSeparatorBetweenEachTwoItemsEmptyOnesIncluded) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::string separator;
    std::string want;
  };
  // A separator depends on an item's place, not on whether the output is still empty: two empty
  // items and "a" with "/" give "//a". No items and one empty item therefore both give an empty
  // text.
  const Case cases[] = {
      {"no items", {}, ", ", ""},
      {"one item", {"a"}, ", ", "a"},
      {"three items", {"a", "b", "c"}, ", ", "a, b, c"},
      {"one empty item", {""}, ", ", ""},
      {"empty first item keeps its separator", {"", "a"}, ", ", ", a"},
      {"empty first items each keep theirs", {"", "", "a"}, "/", "//a"},
      {"empty middle item", {"a", "", "b"}, "/", "a//b"},
      {"empty last item", {"a", ""}, "/", "a/"},
      {"only empty items", {"", ""}, "/", "/"},
      {"empty separator", {"a", "b"}, "", "ab"},
      {"NUL separator", {"a", "", "b"}, "\0"s, "a\0\0b"s},
      {"multi-byte separator", {"1984", "UK"}, " \u00B7 ", "1984 \u00B7 UK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join(c.items, c.separator), c.want);
  }
}

TEST(TokenExcerpt, ShowsFortyCharactersOnOneLine) {
  const std::string x40(40, 'x');
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += "\u00E9";
  struct Case {
    const char* name;
    std::string token;
    std::string want;
  };
  // The limit counts characters as shown, and a marker such as <U+000A> takes 8. The "3" and four
  // markers make 33; the fifth starts within the limit, is kept whole and ends at 41, then the
  // ellipsis follows. After 39 x a last marker also passes 40, but nothing is left to cut, so
  // there is no ellipsis.
  const Case cases[] = {
      {"short", "1975", "1975"},
      {"forty characters whole", x40, x40},
      {"cut after forty", x40 + "y", x40 + "…"},
      {"cut between characters", accents, accents.substr(0, 80) + "…"},
      {"control characters marked", "a\nb\r\x1b[2J\t", "a<U+000A>b<U+000D><U+001B>[2J<U+0009>"},
      {"a NUL marked", std::string("a\0b", 3), "a<U+0000>b"},
      {"DEL and C1 characters are not C0", "\x7f\u0085", "\x7f\u0085"},
      {"a bidirectional control marked", "ab\u2067c", "ab<U+2067>c"},
      {"a marker across the cut is shown whole", "3" + std::string(10, '\n'),
       "3<U+000A><U+000A><U+000A><U+000A><U+000A>…"},
      {"a marker across the cut that ends the token", std::string(39, 'x') + "\n", std::string(39, 'x') + "<U+000A>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_excerpt(c.token), c.want);
  }
}

TEST(MarkControlCharacters, MarksEachC0CharacterOfTheWholeText) {
  const std::string x50(50, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Besides C0, the ranges U+202A to U+202E and U+2066 to U+2069 are marked. Left as it is, the
  // override would show "vaw.flac" backwards as "calf.wav", so a file name would seem to have
  // another ending.
  const Case cases[] = {
      {"plain text as it is", "Caf\u00e9 \u2013 A1", "Caf\u00e9 \u2013 A1"},
      {"never cut, however long", x50 + "\n" + x50, x50 + "<U+000A>" + x50},
      {"the first and the last C0", std::string("\0a\x1f", 3), "<U+0000>a<U+001F>"},
      {"line breaks, tab, escape and bell", "a\r\nb\tc\x1b]0;t\x07", "a<U+000D><U+000A>b<U+0009>c<U+001B>]0;t<U+0007>"},
      {"DEL and C1 are left to terminal_text", "\x7f\u0085\u009b", "\x7f\u0085\u009b"},
      {"bad UTF-8 is left to terminal_text", "a\xff\nb", "a\xff<U+000A>b"},
      {"a right-to-left override", "song\u202Evaw.flac", "song<U+202E>vaw.flac"},
      {"the first and last embedding and override", "\u202Aa\u202E", "<U+202A>a<U+202E>"},
      {"the first and last isolate", "\u2066a\u2069", "<U+2066>a<U+2069>"},
      {"their neighbours and the marks stay", "\u2029\u202F\u2065\u206A\u200E\u200F",
       "\u2029\u202F\u2065\u206A\u200E\u200F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_control_characters(c.text), c.want);
  }
}

// The items may be views, C strings or texts made on the way; all join alike.
TEST(Join, TakesAnyItemsThatReadAsText) {
  const std::array<std::string_view, 3> views = {"discogs-token", "", "format"};
  EXPECT_EQ(join(views, ", "), "discogs-token, , format");
  const std::vector<const char*> c_strings = {"a", "b"};
  EXPECT_EQ(join(c_strings, "/"), "a/b");
  const std::array<unsigned, 3> rates = {44100, 48000, 96000};
  // The view makes each string as it is read and keeps none, so join has to copy an item's text
  // before that item is gone.
  EXPECT_EQ(join(rates | std::views::transform([](unsigned r) { return std::to_string(r); }), ", "),
            "44100, 48000, 96000");
  EXPECT_EQ(join(std::vector<std::string_view>{}, ", "), "");
}

}  // namespace
}  // namespace varnalo::core

// Output path templates: parsing, rendering and name cleaning.
#include "core/template.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"

namespace varnalo::core {
namespace {

// {discprefix} stands right against {track} because the token brings its own hyphen: disc 2 of two
// with track 3 gives "2-03", a single disc just "03".
constexpr const char* kDefault = "{albumartist}/{year} - {album}/{discprefix}{track} {title}.{ext}";

// A track with every field filled, so a test changes only what it is about. With disc_count 1 the
// disc prefix comes out empty.
TrackNaming song() {
  TrackNaming n;
  n.albumartist = "Artist";
  n.artist = "Artist";
  n.album = "Album";
  n.title = "Song";
  n.side = "A";
  n.position = "A3";
  n.ext = "flac";
  n.label = "Label";
  n.catno = "CAT 1";
  n.year = 1979;
  n.disc = 1;
  n.disc_count = 1;
  n.track = 3;
  return n;
}

// Walks the path part by part instead of comparing its text, so the expected lists hold whichever
// separator the system uses.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) out.push_back(path_text(part));
  return out;
}

std::string render(std::string_view tmpl, const TrackNaming& n) {
  auto parsed = parse_template(tmpl);
  EXPECT_TRUE(parsed.has_value()) << tmpl;
  // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded above
  // and this return keeps *parsed from being read when there is none.
  if (!parsed) return {};
  // Components joined by '/' whatever the system's separator.
  std::string joined;
  for (const std::string& part : components(render_output_path(*parsed, n))) {
    joined += (joined.empty() ? "" : "/") + part;
  }
  return joined;
}

TEST(ParseTemplate, RefusesWithTheFirstFaultInOrder) {
  using K = TemplateError::Kind;
  // The token is the text between the braces of an unknown token and stays empty for the other
  // kinds. Since "{}" gives an empty token too, the kind has to be compared as well.
  struct Case {
    const char* name;
    std::string text;
    K want;
    std::string token;
  };
  // The leftmost fault wins: "{bad}/.." is refused for its token before the dot-dot is reached,
  // "../{bad}" for the dot-dot. Three spaces alone count as an empty template, but a blank
  // component beside a real one is NotRelative. Blanks around a dot-dot don't hide it, and a
  // backslash separates components here just as '/' does.
  const std::vector<Case> cases = {
      {"empty", "", K::Empty, ""},
      {"three spaces", "   ", K::Empty, ""},
      {"absolute", "/music/{title}", K::NotRelative, ""},
      {"backslash first", "\\{title}", K::NotRelative, ""},
      {"drive upper", "C:{title}", K::NotRelative, ""},
      {"drive lower", "x:{title}", K::NotRelative, ""},
      {"blank first component", " /{title}", K::NotRelative, ""},
      {"double separator", "a//b", K::NotRelative, ""},
      {"trailing separator", "a/", K::NotRelative, ""},
      {"dot", "a/./b", K::NotRelative, ""},
      {"dot dot", "a/../b", K::NotRelative, ""},
      {"dot dot in blanks", "a/ .. /b", K::NotRelative, ""},
      {"dot dot after backslash", "a\\..\\b", K::NotRelative, ""},
      {"unclosed", "{title", K::Unclosed, ""},
      {"brace inside", "{ti{tle}", K::Unclosed, ""},
      {"case matters", "{Title}", K::UnknownToken, "Title"},
      {"empty braces", "{}", K::UnknownToken, ""},
      {"components in order", "{bad}/..", K::UnknownToken, "bad"},
      {"earlier component first", "../{bad}", K::NotRelative, ""},
      {"pieces in order", "{nope}{title", K::UnknownToken, "nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_template(c.text);
    // Leaves the test at once if the text parses, because error() may not be asked of a result
    // that holds a value.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.want);
    EXPECT_EQ(got.error().token, c.token);
  }
}

// A track's name of the form of the export's hidden names would be taken for an
// interrupted export's file by a later run; a name that can't be one is accepted.
TEST(ParseTemplate, RefusesATemplateThatNamesATrackLikeAHiddenFile) {
  struct Case {
    const char* name;
    std::string text;
    std::string gives;  // the refused name; empty where the template is accepted
  };
  // The refused names show the sample values tried: track 01, title Intro, extensions flac and
  // wav, and one disc as well as two. With one disc "{discprefix}.{title}.part.{ext}" loses its
  // prefix and so starts with the dot; with two, ".{discprefix}.part" becomes ".1-.part". The form
  // is judged on the cleaned name, so leading spaces or a final dot don't hide it, and only on the
  // last component, so a folder may have it.
  const Case cases[] = {
      {"a track's temporary", ".{track} {title}.{ext}.part.{ext}", ".01 Intro.flac.part.flac"},
      {"a temporary of WAV", ".{title}.part.wav", ".Intro.part.wav"},
      {"in other letters", ".{title}.Part.FLAC", ".Intro.Part.FLAC"},
      {"a cover's temporary", "{album}/.folder.jpg.part", ".folder.jpg.part"},
      {"a kept copy", ".{track} {title}.{ext}.old.part", ".01 Intro.flac.old.part"},
      {"a later kept copy", ".{track} {title}.{ext}.old.{disc}.part", ".01 Intro.flac.old.1.part"},
      {"after spaces cleaned away", "{artist}/  .{title}.part", ".Intro.part"},
      {"after a trailing dot cleaned away", ".{title}.part.{ext}.", ".Intro.part.flac"},
      {"on one disc", "{discprefix}.{title}.part.{ext}", ".Intro.part.flac"},
      {"on two discs", ".{discprefix}.part", ".1-.part"},
      {"the default", kDefault, ""},
      {"no dot first", "{track} {title}.{ext}.part.{ext}", ""},
      {"no dot first, kept-copy ending", "{track} {title}.{ext}.old.part", ""},
      {"a hidden track of another form", ".{track} {title}.{ext}", ""},
      {"an extension no track has", ".{title}.part.mp3", ""},
      {"a folder of that form", ".{album}.part/{track}.{ext}", ""},
      {"a name before the ending on two discs only", ".{discprefix}.part.{ext}", ".1-.part.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_template(c.text);
    // The text after << is evaluated only when the expectation fails, so error() isn't asked of an
    // accepted template.
    if (c.gives.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              "template '" + c.text + "' can name a track '" + c.gives +
                  "', which has the form of the hidden names an export keeps its unfinished "
                  "files and old tracks under");
  }
}

// The plan asks it of every name it renders: a title can give one the template's text
// doesn't.
TEST(CheckTrackName, RefusesANameOfAHiddenFileWhateverGaveIt) {
  // This template parses, since its sample title gives no hidden name; the check on the rendered
  // name has to catch what a real title brings.
  auto tmpl = parse_template("{title}.{ext}");
  ASSERT_TRUE(tmpl.has_value());
  TrackNaming n = song();
  EXPECT_TRUE(check_track_name(*tmpl, path_text(render_output_path(*tmpl, n))).has_value());
  // Cleaning keeps a leading dot, so the title reaches the file name whole and {ext} adds a second
  // ".flac" after ".part".
  n.title = ".Song.flac.part";
  const std::string name = path_text(render_output_path(*tmpl, n));
  EXPECT_EQ(name, ".Song.flac.part.flac");
  auto got = check_track_name(*tmpl, name);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, TemplateError::Kind::HiddenName);
  EXPECT_EQ(got.error().text, "{title}.{ext}");
  EXPECT_EQ(got.error().name, name);
}

TEST(ParseTemplate, KeepsLiteralTextAndTokensInOrder) {
  // The first '}' closes the token and the second, with nothing open, is plain text. The spaces
  // around "a" are kept too: parsing leaves them for the cleaning at render time.
  auto got = parse_template(" a {title}}/x");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->components.size(), 2u);
  const std::vector<TemplatePiece> first = {std::string(" a "), TemplateToken::title,
                                            std::string("}")};
  EXPECT_EQ(got->components[0], first);
  EXPECT_EQ(got->components[1], std::vector<TemplatePiece>{std::string("x")});
  // Three dots are neither "." nor "..", so the parser lets them through; rendering turns them
  // into "_".
  EXPECT_TRUE(parse_template("a/.../b").has_value());
}

TEST(FormatTemplateError, GivesEachText) {
  EXPECT_EQ(format_template_error({TemplateError::Kind::UnknownToken, "Title"}),
            "unknown token {Title}; valid tokens: {albumartist} {artist} {album} {year} {disc} "
            "{discprefix} {track} {title} {side} {position} {label} {catno} {ext}");
  // The first 17 characters end at the semicolon; the token list after it is compared in full
  // above.
  EXPECT_EQ(format_template_error({TemplateError::Kind::UnknownToken, ""}).substr(0, 17),
            "unknown token {};");
  EXPECT_EQ(format_template_error({TemplateError::Kind::Unclosed, ""}), "unclosed '{' in template");
  EXPECT_EQ(format_template_error({TemplateError::Kind::Empty, ""}), "template is empty");
  EXPECT_EQ(TemplateError{TemplateError::Kind::NotRelative}.message(),
            "template must be a relative path inside the output folder");
}

TEST(RenderOutputPath, DefaultTemplateOneAndTwoDiscs) {
  auto tmpl = parse_template(kDefault);
  ASSERT_TRUE(tmpl.has_value());
  TrackNaming n = song();
  EXPECT_EQ(components(render_output_path(*tmpl, n)),
            (std::vector<std::string>{"Artist", "1979 - Album", "03 Song.flac"}));
  // Both fields change together: disc gives the number in the prefix, and disc_count above 1 makes
  // the prefix appear.
  n.disc = 2;
  n.disc_count = 2;
  EXPECT_EQ(components(render_output_path(*tmpl, n)).back(), "2-03 Song.flac");
}

TEST(ExpandToken, FillsMissingValuesAndNumbers) {
  TrackNaming bare = song();
  bare.year.reset();
  bare.label.reset();
  bare.catno.reset();
  bare.side = "";
  bare.position = "";
  // A value of nothing but blanks counts as missing, like an absent or empty one.
  bare.title = " \t";
  bare.albumartist = "";
  struct Case {
    const char* name;
    TrackNaming naming;
    TemplateToken token;
    std::string want;
  };
  TrackNaming blank_label = song();
  blank_label.label = "  ";
  TrackNaming spaced = song();
  spaced.title = " Song ";
  auto with_track = [](std::uint32_t t) {
    TrackNaming n = song();
    n.track = t;
    return n;
  };
  // Expansion only fills in and formats. Track numbers are padded to at least two digits, so 7
  // gives "07" while 100 stays as it is. " Song " keeps its spaces, as trimming belongs to the
  // cleaning of the whole component. An empty disc prefix is a proper value and doesn't become
  // "Unknown".
  const std::vector<Case> cases = {
      {"absent year", bare, TemplateToken::year, "Unknown"},
      {"no label", bare, TemplateToken::label, "Unknown"},
      {"no catno", bare, TemplateToken::catno, "Unknown"},
      {"blank label", blank_label, TemplateToken::label, "Unknown"},
      {"side without name", bare, TemplateToken::side, "Unknown"},
      {"hidden audio position", bare, TemplateToken::position, "Unknown"},
      {"blank title", bare, TemplateToken::title, "Unknown"},
      {"blank albumartist", bare, TemplateToken::albumartist, "Unknown"},
      {"value kept untrimmed", spaced, TemplateToken::title, " Song "},
      {"track 0", with_track(0), TemplateToken::track, "00"},
      {"track 7", with_track(7), TemplateToken::track, "07"},
      {"track 100", with_track(100), TemplateToken::track, "100"},
      {"disc", song(), TemplateToken::disc, "1"},
      {"one disc no prefix", song(), TemplateToken::discprefix, ""},
      {"catno", song(), TemplateToken::catno, "CAT 1"},
      {"ext", song(), TemplateToken::ext, "flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand_token(c.naming, c.token), c.want);
  }
}

// A device's name with spaces before the extension: template_posix_test.cpp and
// template_windows_test.cpp.
TEST(SanitizeComponent, CleansNames) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const std::string letters250(250, 'a');
  // 150 characters of two bytes each make 300 bytes, so the 200-byte limit leaves 100 of them.
  std::string two_byte;
  for (int i = 0; i < 150; ++i) two_byte += "\xC3\xA9";  // é
  // Each reserved or control character becomes one underscore, even a C1 control of two bytes. In
  // a long name the extension survives the cut: 195 letters and the 5 bytes of ".flac" make 200. A
  // 20-byte tail is too long to count as an extension and is cut away. A two-byte character
  // starting at byte 199 would be split at 200, so the cut moves back to 199. A device's name is
  // marked before its first dot, after final dots are dropped: "PRN." gives "PRN_".
  const std::vector<Case> cases = {
      {"reserved characters", "What? Now: Yes/No", "What_ Now_ Yes_No"},
      {"all nine", "\"*/:<>?\\|", "_________"},
      {"controls and C1", std::string("a\x01\x1F") + "\x7F" + "\xC2\x80\xC2\x9F" + "b", "a_____b"},
      {"NUL", std::string("a\0b", 3), "a_b"},
      {"C1 edge kept", "\xC2\xA0x", "\xC2\xA0x"},
      {"dots and spaces only", ". . ..", "_"},
      {"empty", "", "_"},
      {"leading spaces go", "   x", "x"},
      {"leading dots stay", "..x", "..x"},
      {"trailing dots and spaces go", "x. .. ", "x"},
      {"long with extension", letters250 + ".flac", std::string(195, 'a') + ".flac"},
      {"long with 20-byte tail", letters250 + "." + std::string(19, 'b'), std::string(200, 'a')},
      {"long two-byte characters", two_byte, two_byte.substr(0, 200)},
      {"cut inside a character moves back",
       std::string(199, 'a') + "\xC3\xA9" + "zz", std::string(199, 'a')},
      {"dot at byte 0 is no extension", "." + std::string(250, 'a'), "." + std::string(199, 'a')},
      {"Con", "Con", "Con_"},
      {"lpt9.wav", "lpt9.wav", "lpt9_.wav"},
      {"PRN.", "PRN.", "PRN_"},
      {"nul.a.b", "nul.a.b", "nul_.a.b"},
      {"aux", "aux", "aux_"},
      {"com1", "com1.flac", "com1_.flac"},
      {"COM10", "COM10.flac", "COM10.flac"},
      {"COM0", "COM0", "COM0"},
      {"LPT0", "LPT0", "LPT0"},
      {"not UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_component(c.input), c.want);
  }
  // The limit counts bytes, not characters, as file systems commonly do.
  EXPECT_EQ(sanitize_component(two_byte).size(), 200u);
}

// A value never adds a component or climbs out: every token carries the hostile value.
TEST(RenderOutputPath, HostileValuesStayInOneComponent) {
  // The explicit length 5 keeps the bytes after the NUL, where a plain literal would end at "a".
  const std::vector<std::string> hostile = {
      "../../etc/passwd", "..", ".", "a/b", "a\\b", "C:\\x", "x:", std::string("a\0/..", 5),
      "/", "\\\\server\\share", " .. ", "...", "CON", "nul.txt",
  };
  // Nine text tokens, each alone in its component. The tokens made from numbers are left out,
  // since they can't carry such a value.
  const std::string all_tokens =
      "{albumartist}/{artist}/{album}/{title}/{side}/{position}/{label}/{catno}/{ext}";
  auto tmpl = parse_template(all_tokens);
  ASSERT_TRUE(tmpl.has_value());
  for (const std::string& v : hostile) {
    SCOPED_TRACE(v);
    TrackNaming n = song();
    n.albumartist = n.artist = n.album = n.title = n.side = n.position = n.ext = v;
    n.label = v;
    n.catno = v;
    const std::filesystem::path p = render_output_path(*tmpl, n);
    EXPECT_TRUE(p.is_relative());
    const std::vector<std::string> parts = components(p);
    // A separator that got through would raise this count, and a value that vanished would lower
    // it or leave an empty part.
    ASSERT_EQ(parts.size(), 9u);
    for (const std::string& part : parts) {
      EXPECT_FALSE(part.empty());
      EXPECT_NE(part, ".");
      EXPECT_NE(part, "..");
      // The length 4 makes the NUL one of the characters searched for.
      EXPECT_EQ(part.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << part;
    }
  }
}

// Cleaning has to see the whole component. Cleaned by itself, "con." would lose its dot and end as
// "con_flac"; after expanding, "con.flac" becomes "con_.flac". In the same way the template's own
// spaces and the title's go together.
TEST(RenderOutputPath, CleansEachComponentAfterExpanding) {
  TrackNaming n = song();
  n.title = "What? Now: Yes/No";
  EXPECT_EQ(render("{title}.{ext}", n), "What_ Now_ Yes_No.flac");
  n.title = " Song ";
  EXPECT_EQ(render(" {title} /x", n), "Song/x");
  EXPECT_EQ(render("a/.../b", n), "a/_/b");
  EXPECT_EQ(render("con.{ext}", n), "con_.flac");
}

}  // namespace
}  // namespace varnalo::core

// The output path template: parsing, rendering one track's relative path, name cleaning.
#include "core/template.h"
#include "core/base/path_text.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/device_names.h"
#include "core/hidden_names.h"

namespace varnalo::core {
namespace {

// Parsing accepts only the tokens in this table, and the unknown-token message lists them in this
// order, so a new token must be added here as well as in token_name and expand_token.
constexpr std::array<TemplateToken, 13> kTokens = {
    TemplateToken::albumartist, TemplateToken::artist, TemplateToken::album,
    TemplateToken::year,        TemplateToken::disc,   TemplateToken::discprefix,
    TemplateToken::track,       TemplateToken::title,  TemplateToken::side,
    TemplateToken::position,    TemplateToken::label,  TemplateToken::catno,
    TemplateToken::ext,
};

// Longest name whose bytes are kept whole; a longer one is cut before its extension.
constexpr std::size_t kMaxComponentBytes = 200;
// Counts the dot. Anything longer after the last dot is treated as part of the name and may be
// cut.
constexpr std::size_t kMaxExtensionBytes = 16;

bool blank(std::string_view text) { return trim(text).empty(); }

// A value with some text comes back untrimmed; outer spaces are dealt with once the whole
// component is joined.
std::string or_unknown(const std::string& value) { return blank(value) ? "Unknown" : value; }

std::optional<TemplateToken> token_from_name(std::string_view name) {
  for (TemplateToken t : kTokens) {
    // The match is exact, so {Title} is unknown while {title} is valid.
    if (token_name(t) == name) return t;
  }
  return std::nullopt;
}

// Steps 4 and 5 of parsing for one component.
std::expected<std::vector<TemplatePiece>, TemplateError> parse_component(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Trimming serves this test only; the pieces below keep the spaces. An empty component comes
  // from a doubled or trailing separator, as in "a//b" or "a/".
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    return std::unexpected(TemplateError{TemplateError::Kind::NotRelative, {}});
  }
  std::vector<TemplatePiece> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    // Skipped when a token starts right here, so no empty literal is stored.
    if (open > at) pieces.emplace_back(std::string(text.substr(at, open - at)));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      return std::unexpected(TemplateError{TemplateError::Kind::Unclosed, {}});
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // In "{side {title}" the first '}' closes a name that itself holds a '{'; that is reported as
    // an unclosed brace, not as an unknown token.
    if (name.find('{') != std::string_view::npos) {
      return std::unexpected(TemplateError{TemplateError::Kind::Unclosed, {}});
    }
    const std::optional<TemplateToken> token = token_from_name(name);
    // An empty pair of braces ends here too, with an empty name.
    if (!token) {
      return std::unexpected(TemplateError{TemplateError::Kind::UnknownToken, std::string(name)});
    }
    pieces.emplace_back(*token);
    at = close + 1;
  }
  // The text after the last token, or the whole component when it has none. A '}' without a '{'
  // before it stays literal.
  if (at < text.size()) pieces.emplace_back(std::string(text.substr(at)));
  return pieces;
}

bool reserved_char(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      // Control characters: those below space, DEL, and the block from 0x80 to 0x9F.
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// Step 1 of cleaning. Bytes that are not UTF-8 become U+FFFD, so the name stays text.
std::string map_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_code_point(text, at);
    // Both separators are among the replaced characters, so a title such as "Part 1/2" becomes
    // "Part 1_2" and cannot add a folder level.
    if (reserved_char(c)) {
      out += '_';
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// A cut at byte n moved back to the start of the character it would split.
std::size_t char_boundary(std::string_view text, std::size_t n) {
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Step 2 of cleaning.
std::string cap_length(std::string text) {
  if (text.size() <= kMaxComponentBytes) return text;
  const std::size_t dot = text.rfind('.');
  // A dot at index 0 starts the name rather than an extension, so such a name is cut plainly at
  // the end.
  if (dot != std::string::npos && dot != 0 && text.size() - dot <= kMaxExtensionBytes) {
    const std::string extension = text.substr(dot);
    // A 250-byte name ending in ".flac" keeps 195 bytes plus the 5 of the extension, 200 in all.
    // If byte 195 falls inside a character, the cut moves back and the result is a little shorter.
    const std::size_t keep = char_boundary(text, kMaxComponentBytes - extension.size());
    return text.substr(0, keep) + extension;
  }
  return text.substr(0, char_boundary(text, kMaxComponentBytes));
}

// Limited to ASCII so the locale has no say in which names match.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool reserved_device_name(std::string_view stem) {
  std::string upper;
  for (char c : device_name_form(stem)) upper += ascii_upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The length test comes first, which makes index 3 valid. "com3" matches; "COM10" and "COM0" do
  // not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// Tracks of a plain release, one disc and two, to see what names a template gives.
std::array<TrackNaming, 2> sample_tracks() {
  TrackNaming n;
  n.albumartist = "Artist";
  n.artist = "Artist";
  n.album = "Album";
  n.title = "Intro";
  n.side = "A";
  n.position = "A1";
  n.ext = "flac";
  n.label = "Label";
  n.catno = "CAT 1";
  n.year = 1979;
  n.track = 1;
  // Two discs are the fewest for which {discprefix} yields text, and the other extension varies
  // the end of the name.
  TrackNaming two_discs = n;
  two_discs.disc_count = 2;
  two_discs.ext = "wav";
  return {n, two_discs};
}

}  // namespace

std::string_view token_name(TemplateToken token) {
  switch (token) {
    case TemplateToken::albumartist: return "albumartist";
    case TemplateToken::artist: return "artist";
    case TemplateToken::album: return "album";
    case TemplateToken::year: return "year";
    case TemplateToken::disc: return "disc";
    case TemplateToken::discprefix: return "discprefix";
    case TemplateToken::track: return "track";
    case TemplateToken::title: return "title";
    case TemplateToken::side: return "side";
    case TemplateToken::position: return "position";
    case TemplateToken::label: return "label";
    case TemplateToken::catno: return "catno";
    case TemplateToken::ext: return "ext";
  }
  // Reached only by a value outside the enumerators; without it the function would end without a
  // return.
  return "";
}

std::string TemplateError::message() const { return format_template_error(*this); }

std::string format_template_error(const TemplateError& error) {
  switch (error.kind) {
    case TemplateError::Kind::UnknownToken: {
      std::string list;
      for (TemplateToken t : kTokens) {
        if (!list.empty()) list += ' ';
        // In a format string doubled braces print one brace, so this yields "{title}".
        list += fmt::format("{{{}}}", token_name(t));
      }
      return fmt::format("unknown token {{{}}}; valid tokens: {}", mark_control_characters(error.token), list);
    }
    case TemplateError::Kind::Unclosed: return "unclosed '{' in template";
    case TemplateError::Kind::Empty: return "template is empty";
    case TemplateError::Kind::NotRelative:
      return "template must be a relative path inside the output folder";
    case TemplateError::Kind::HiddenName:
      return fmt::format("template '{}' can name a track '{}', which has the form of the hidden "
                         "names an export keeps its unfinished files and old tracks under",
                         mark_control_characters(error.text), mark_control_characters(error.name));
  }
  return "";
}

std::expected<OutputTemplate, TemplateError> parse_template(std::string_view text) {
  if (blank(text)) return std::unexpected(TemplateError{TemplateError::Kind::Empty, {}});
  // Refuses a leading separator and a drive form such as "C:". A colon further on passes and
  // becomes '_' when the path is rendered. A separator after leading spaces is caught by
  // parse_component as a blank component.
  if (text.front() == '/' || text.front() == '\\' || (text.size() > 1 && text[1] == ':')) {
    return std::unexpected(TemplateError{TemplateError::Kind::NotRelative, {}});
  }
  OutputTemplate parsed;
  std::size_t start = 0;
  while (true) {
    // Both slashes split on every platform, so a template means the same folders everywhere.
    const std::size_t sep = text.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? text.size() : sep;
    auto pieces = parse_component(text.substr(start, end - start));
    if (!pieces) return std::unexpected(pieces.error());
    parsed.components.push_back(std::move(*pieces));
    // Tested after the push so the last component is kept. After a trailing separator the loop
    // runs once more on an empty component, which is refused.
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  // Set before the check below, because check_track_name copies it into its error.
  parsed.text = std::string(text);
  // Rendering samples catches a template whose fixed text already gives a hidden form. Real values
  // can still produce one, so passing here does not settle the names of actual tracks.
  for (const TrackNaming& track : sample_tracks()) {
    const std::filesystem::path rendered = render_output_path(parsed, track);
    if (auto r = check_track_name(parsed, name_text(rendered)); !r) {
      return std::unexpected(r.error());
    }
  }
  return parsed;
}

std::expected<void, TemplateError> check_track_name(const OutputTemplate& tmpl,
                                                    std::string_view file_name) {
  if (!has_hidden_form(file_name)) return {};
  return std::unexpected(
      TemplateError{TemplateError::Kind::HiddenName, {}, tmpl.text, std::string(file_name)});
}

// Values come back raw, separators and all; render_output_path cleans them after joining. Blank
// text becomes "Unknown", but the extension is passed on as it is, even when empty.
std::string expand_token(const TrackNaming& n, TemplateToken token) {
  switch (token) {
    case TemplateToken::albumartist: return or_unknown(n.albumartist);
    case TemplateToken::artist: return or_unknown(n.artist);
    case TemplateToken::album: return or_unknown(n.album);
    case TemplateToken::year: return n.year ? fmt::format("{}", *n.year) : "Unknown";
    case TemplateToken::disc: return fmt::format("{}", n.disc);
    // With "{discprefix}{track}", track 3 of disc 2 gives "2-03" in a set and "03" on a single
    // disc.
    case TemplateToken::discprefix: return n.disc_count >= 2 ? fmt::format("{}-", n.disc) : "";
    // Pads to at least two digits: 3 gives "03", while 112 stays "112".
    case TemplateToken::track: return fmt::format("{:02}", n.track);
    case TemplateToken::title: return or_unknown(n.title);
    case TemplateToken::side: return or_unknown(n.side);
    case TemplateToken::position: return or_unknown(n.position);
    case TemplateToken::label: return n.label ? or_unknown(*n.label) : "Unknown";
    case TemplateToken::catno: return n.catno ? or_unknown(*n.catno) : "Unknown";
    case TemplateToken::ext: return n.ext;
  }
  return "";
}

std::string sanitize_component(std::string_view component) {
  // Order matters: replacing characters can change the byte count, so it comes before the cap, and
  // the cap can leave a dot or space at the end, so trimming follows it.
  std::string name = cap_length(map_characters(component));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  const std::size_t first = name.find_first_not_of(' ');
  name.erase(0, first == std::string::npos ? name.size() : first);
  // A component of dots and spaces alone, such as "..", has nothing left by now and becomes "_"
  // instead of pointing to a parent folder.
  if (name.empty()) return "_";
  // The first dot, not the last, ends the stem: Windows reserves a device name whatever follows
  // it, so "con.live.flac" is judged by "con".
  const std::size_t dot = name.find('.');
  const std::size_t stem_end = dot == std::string::npos ? name.size() : dot;
  if (!reserved_device_name(std::string_view(name).substr(0, stem_end))) return name;
  // The mark goes between stem and rest, so "con.flac" becomes "con_.flac" and keeps its
  // extension.
  std::string marked = name.substr(0, stem_end);
  marked += '_';
  marked.append(name, stem_end);
  return marked;
}

std::filesystem::path render_output_path(const OutputTemplate& tmpl, const TrackNaming& naming) {
  std::filesystem::path out;
  for (const std::vector<TemplatePiece>& component : tmpl.components) {
    std::string text;
    for (const TemplatePiece& piece : component) {
      if (const auto* literal = std::get_if<std::string>(&piece)) {
        text += *literal;
      } else {
        text += expand_token(naming, std::get<TemplateToken>(piece));
      }
    }
    // Cleaning works on the joined component, since a device name or a trailing dot may only arise
    // from several pieces together. The cleaned text holds no separator or colon, so appending
    // adds exactly one level and cannot replace the path built so far.
    out /= text_path(sanitize_component(text));
  }
  return out;
}

}  // namespace varnalo::core

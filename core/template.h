// The output path template: parsing, rendering one track's relative path, name cleaning.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnalo::core {

// In the order of the list in the unknown-token message.
enum class TemplateToken {
  albumartist,
  artist,
  album,
  year,
  disc,
  discprefix,
  track,
  title,
  side,
  position,
  label,
  catno,
  ext,
};

// The name written between the braces.
std::string_view token_name(TemplateToken token);

// Literal text (never empty, kept as written) or a token.
using TemplatePiece = std::variant<std::string, TemplateToken>;

// The parsed template: path components, each a non-empty list of pieces.
struct OutputTemplate {
  std::vector<std::vector<TemplatePiece>> components;
  std::string text;  // as written, to name it in a refusal
};

struct TemplateError {
  // HiddenName: a track's file name would have the form of the export's hidden names.
  enum class Kind { UnknownToken, Unclosed, Empty, NotRelative, HiddenName };
  Kind kind;
  std::string token;  // UnknownToken: the text between the braces, possibly empty
  std::string text = {};  // HiddenName: the template as written
  std::string name = {};  // HiddenName: the file name it gives

  std::string message() const;
};

// The values one file's tokens expand to; the export plan fills it.
struct TrackNaming {
  std::string albumartist;
  std::string artist;
  std::string album;
  std::string title;
  std::string side;
  std::string position;
  std::string ext;
  std::optional<std::string> label;
  std::optional<std::string> catno;
  std::optional<std::uint32_t> year;
  std::uint32_t disc = 1;
  std::uint32_t disc_count = 1;
  std::uint32_t track = 0;
};

// Pure: no file-system access. A template that gives a sample track a name of the form
// of the export's hidden names is refused (HiddenName).
std::expected<OutputTemplate, TemplateError> parse_template(std::string_view text);

// HiddenName where a track's file name rendered from the template has the form of the
// export's hidden names (has_hidden_form), which its clean-up after an interrupted run
// removes or moves back: no finished track may be taken for one. The export plan asks it of
// every name it renders, as a title or an artist can give a name a sample doesn't.
std::expected<void, TemplateError> check_track_name(const OutputTemplate& tmpl,
                                                    std::string_view file_name);

// The user-facing text; the settings code refuses output-template with it.
std::string format_template_error(const TemplateError& error);

std::string expand_token(const TrackNaming& naming, TemplateToken token);

// A clean file or folder name that Windows accepts; never empty, never "." or "..",
// never holds a separator or a drive colon.
std::string sanitize_component(std::string_view component);

// The relative path of one file: every component rendered and cleaned on its own, so a
// value can neither add a component nor climb out of the output folder.
std::filesystem::path render_output_path(const OutputTemplate& tmpl, const TrackNaming& naming);

}  // namespace varnalo::core

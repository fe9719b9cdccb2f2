// The JSON documents of identify --json and analyze --json.
#include "cli/json_out.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/text.h"

namespace varnalo::cli {
namespace {

using Object = JsonValue::Object;
using Array = JsonValue::Array;

template <class T>
JsonValue optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return JsonValue(*v);
}

JsonValue strings(const std::vector<std::string>& list) {
  Array out;
  for (const std::string& s : list) out.emplace_back(s);
  return out;
}

JsonValue credit_json(const core::Credit& c) {
  return Object{{"name", c.name}, {"role", c.role}, {"tracks", optional_value(c.tracks)}};
}

JsonValue credits_json(const std::vector<core::Credit>& credits) {
  Array out;
  for (const core::Credit& c : credits) out.push_back(credit_json(c));
  return out;
}

JsonValue track_json(const core::Track& t) {
  JsonValue source = nullptr;
  if (t.duration_source) source = core::duration_source_name(*t.duration_source);
  return Object{{"artist", optional_value(t.artist)},
                {"credits", credits_json(t.credits)},
                {"duration_secs", optional_value(t.duration)},
                {"duration_source", source},
                {"position", t.position},
                {"title", t.title}};
}

JsonValue match_json(const std::optional<core::discogs::MatchQuality>& match) {
  if (!match) return nullptr;
  using Kind = core::discogs::MatchQuality::Kind;
  Object out{{"kind", match->name()}};
  switch (match->kind) {
    case Kind::Scored:
      out.emplace("secs_per_side", match->score);
      break;
    case Kind::SideCount:
      out.emplace("files", std::uint64_t{match->files});
      out.emplace("sides", std::uint64_t{match->sides});
      break;
    case Kind::NoDurations:
    case Kind::NotCompared:
      break;
  }
  return out;
}

void write_value(const JsonValue& value, PrettyJsonWriter& w) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      w.null();
      return;
    case JsonValue::Kind::Boolean:
      w.boolean(value.as_bool());
      return;
    case JsonValue::Kind::Unsigned:
      w.number(value.as_unsigned());
      return;
    case JsonValue::Kind::Float:
      w.number(value.as_float());
      return;
    case JsonValue::Kind::String:
      w.string(value.as_string());
      return;
    case JsonValue::Kind::Array:
      w.begin_array();
      for (const JsonValue& e : value.as_array()) write_value(e, w);
      w.end_array();
      return;
    case JsonValue::Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : value.as_object()) {
        w.key(k);
        write_value(e, w);
      }
      w.end_object();
      return;
  }
}

template <class T>
void optional_number(PrettyJsonWriter& w, const std::optional<T>& v) {
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

void optional_string(PrettyJsonWriter& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace


std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back the same, in scientific form: "1.2345e+01".
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const int point = exponent + 1;  // digits before the decimal point
    const auto n = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
      out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += fmt::format("e{}", exponent);
  }
  return out;
}

void PrettyJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;  // the document's own value
  if (counts_.back() > 0) out_ += ',';
  out_ += '\n';
  out_.append(2 * counts_.size(), ' ');
  ++counts_.back();
}

void PrettyJsonWriter::key(std::string_view name) {
  before_value();
  out_ += json_string(name);
  out_ += ": ";
  after_key_ = true;
}

void PrettyJsonWriter::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void PrettyJsonWriter::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void PrettyJsonWriter::end_object() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += '}';
}

void PrettyJsonWriter::end_array() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += ']';
}

void PrettyJsonWriter::string(std::string_view text) {
  before_value();
  out_ += json_string(text);
}

void PrettyJsonWriter::number(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void PrettyJsonWriter::number(double d) {
  before_value();
  out_ += json_number(d);
}

void PrettyJsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void PrettyJsonWriter::null() {
  before_value();
  out_ += "null";
}

std::string to_pretty_json(const JsonValue& value) {
  PrettyJsonWriter w;
  write_value(value, w);
  return w.text();
}

JsonValue release_to_json(const core::Release& release) {
  Array images;
  for (const core::Image& i : release.images) {
    images.push_back(Object{{"height", optional_value(i.height)},
                            {"primary", i.primary},
                            {"uri", i.uri},
                            {"width", optional_value(i.width)}});
  }
  Array labels;
  for (const core::Label& l : release.labels) {
    labels.push_back(Object{{"catno", optional_value(l.catno)}, {"name", l.name}});
  }
  Array tracks;
  for (const core::Track& t : release.tracks) tracks.push_back(track_json(t));
  return Object{{"artist", release.artist},
                {"barcodes", strings(release.barcodes)},
                {"country", optional_value(release.country)},
                {"credits", credits_json(release.credits)},
                {"discogs_id", release.discogs_id},
                {"formats", strings(release.formats)},
                {"genres", strings(release.genres)},
                {"images", std::move(images)},
                {"labels", std::move(labels)},
                {"master_id", optional_value(release.master_id)},
                {"released", optional_value(release.released)},
                {"styles", strings(release.styles)},
                {"title", release.title},
                {"tracks", std::move(tracks)},
                {"url", release.url.empty() ? JsonValue(nullptr) : JsonValue(release.url)},
                {"year", optional_value(release.year)}};
}

JsonValue layout_to_json(const core::Layout& layout) {
  Array discs;
  for (const core::Disc& d : layout.discs) {
    Array sides;
    for (const core::Side& s : d.sides) {
      Array slots;
      for (const core::SideTrack& t : s.tracks) {
        slots.push_back(Object{{"disc_number", t.disc_number},
                               {"track_index", std::uint64_t{t.track_index}},
                               {"track_number", t.track_number}});
      }
      sides.push_back(Object{{"expected_duration_secs", optional_value(s.expected_duration)},
                             {"name", s.name},
                             {"tracks", std::move(slots)}});
    }
    discs.push_back(Object{{"number", d.number}, {"sides", std::move(sides)}});
  }
  return Object{{"discs", std::move(discs)}, {"sided", layout.sided}};
}

JsonValue candidates_to_json(std::span<const core::discogs::Candidate> candidates) {
  Array out;
  for (const core::discogs::Candidate& c : candidates) {
    out.push_back(Object{{"country", optional_value(c.country)},
                         {"format", c.format},
                         {"id", c.id},
                         {"label", optional_value(c.label)},
                         {"match", match_json(c.match)},
                         {"title", c.title},
                         {"url", c.url},
                         {"year", optional_value(c.year)}});
  }
  return out;
}

void write_release_summary_json(const ReleaseSummary& summary, PrettyJsonWriter& w) {
  w.begin_object();
  w.key("id");
  w.number(summary.id);
  w.key("artist");
  w.string(summary.artist);
  w.key("title");
  w.string(summary.title);
  w.key("year");
  optional_number(w, summary.year ? std::optional<std::uint64_t>(*summary.year) : std::nullopt);
  w.key("country");
  optional_string(w, summary.country);
  w.key("catno");
  optional_string(w, summary.catno);
  w.key("url");
  w.string(summary.url);
  w.end_object();
}

std::expected<void, JsonOutError> write_files_json(PrettyJsonWriter& w, std::string_view key,
                                                   std::span<const core::AnalyzedFile> files) {
  w.key(key);
  w.begin_array();
  for (const core::AnalyzedFile& f : files) {
    const std::string path = f.path.string();
    if (!core::is_valid_utf8(path)) return std::unexpected(JsonOutError{"path contains invalid UTF-8 characters"});
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("info");
    w.begin_object();
    w.key("container");
    w.string(f.info.container == core::audio::Container::Wav ? "wav" : "aiff");
    w.key("sample_rate");
    w.number(std::uint64_t{f.info.sample_rate});
    w.key("channels");
    w.number(std::uint64_t{f.info.channels});
    w.key("bits_per_sample");
    w.number(std::uint64_t{f.info.bits_per_sample});
    w.key("format");
    w.string(f.info.format == core::audio::SampleFormat::Float ? "float" : "int");
    w.key("frames");
    w.number(std::uint64_t{f.info.frames});
    w.end_object();
    w.end_object();
  }
  w.end_array();
  return {};
}

void write_sides_json(PrettyJsonWriter& w, std::string_view key, std::span<const core::SideReport> sides) {
  w.key(key);
  w.begin_array();
  for (const core::SideReport& s : sides) {
    w.begin_object();
    w.key("side");
    w.string(s.side);
    w.key("disc");
    w.number(std::uint64_t{s.disc});
    w.key("file_index");
    w.number(std::uint64_t{s.file_index});
    w.key("start");
    w.number(s.start);
    w.key("end");
    w.number(s.end);
    w.key("start_frame");
    w.number(s.start_frame);
    w.key("end_frame");
    w.number(s.end_frame);
    w.key("expected_duration");
    optional_number(w, s.expected_duration);
    w.key("length_diff");
    optional_number(w, s.length_diff);
    w.key("mapping_flagged");
    w.boolean(s.mapping_flagged);
    w.key("start_flagged");
    w.boolean(s.start_flagged);
    w.key("tracks");
    w.begin_array();
    for (const core::TrackReport& t : s.tracks) {
      w.begin_object();
      w.key("track_index");
      w.number(std::uint64_t{t.track_index});
      w.key("position");
      w.string(t.position);
      w.key("title");
      w.string(t.title);
      w.key("start");
      w.number(t.start);
      w.key("end");
      w.number(t.end);
      w.key("start_frame");
      w.number(t.start_frame);
      w.key("end_frame");
      w.number(t.end_frame);
      w.key("expected_length");
      optional_number(w, t.expected_length);
      w.key("confidence");
      w.number(t.confidence);
      w.key("flagged");
      w.boolean(t.flagged);
      w.end_object();
    }
    w.end_array();
    w.key("hidden");
    if (s.hidden) {
      w.begin_object();
      w.key("start");
      w.number(s.hidden->start);
      w.key("end");
      w.number(s.hidden->end);
      w.key("start_frame");
      w.number(s.hidden->start_frame);
      w.key("end_frame");
      w.number(s.hidden->end_frame);
      w.key("quiet");
      w.boolean(s.hidden->quiet);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
}

std::expected<void, JsonOutError> write_report_json(const core::AnalysisReport& report, PrettyJsonWriter& w) {
  if (auto r = write_files_json(w, "files", report.files); !r) return r;
  write_sides_json(w, "sides", report.sides);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : report.warnings) w.string(warning);
  w.end_array();
  w.key("missing_sides");
  w.number(report.missing_sides);
  return {};
}

}  // namespace varnalo::cli

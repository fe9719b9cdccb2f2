// The JSON documents of identify --json (a tree whose objects print their keys in byte
// order) and analyze --json (streamed in a fixed key order), with our own number and
// string forms: two-space pretty layout, minimal escaping, shortest round-trip floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analyze.h"
#include "core/base/json.h"
#include "core/discogs/search.h"
#include "core/layout.h"
#include "core/release.h"

namespace varnalo::cli {

// "Data provided by Discogs.": the attribution of every document and candidate list.
inline constexpr std::string_view kAttribution = "Data provided by Discogs.";

// A generic JSON value. Objects are std::map, so their keys come out in byte order.
// (A plain record rather than a std::variant: GCC 12 warns wrongly about variants built
// inside initializer lists.)
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;
  enum class Kind { Null, Boolean, Unsigned, Float, String, Array, Object };

  // Implicit, so that trees read like the documents they make.
  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : kind_(Kind::Boolean), boolean_(b) {}
  JsonValue(std::uint64_t n) : kind_(Kind::Unsigned), unsigned_(n) {}
  JsonValue(std::uint32_t n) : kind_(Kind::Unsigned), unsigned_(n) {}
  JsonValue(double d) : kind_(Kind::Float), float_(d) {}
  JsonValue(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  JsonValue(std::string_view s) : kind_(Kind::String), string_(s) {}
  JsonValue(const char* s) : kind_(Kind::String), string_(s) {}
  JsonValue(Array a) : kind_(Kind::Array), array_(std::move(a)) {}
  JsonValue(Object o) : kind_(Kind::Object), object_(std::move(o)) {}

  Kind kind() const { return kind_; }
  bool as_bool() const { return boolean_; }
  std::uint64_t as_unsigned() const { return unsigned_; }
  double as_float() const { return float_; }
  const std::string& as_string() const { return string_; }
  const Array& as_array() const { return array_; }
  const Object& as_object() const { return object_; }

 private:
  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::uint64_t unsigned_ = 0;
  double float_ = 0.0;
  std::string string_;
  Array array_;
  Object object_;
};

// What a recording path that is not UTF-8 gives: it cannot be a JSON string.
struct JsonOutError {
  std::string msg;
  std::string message() const { return msg; }
};

// Writes the pretty layout straight into a text in memory. Keys and values are given in
// document order; the writer places commas, line breaks and indentation.
class PrettyJsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);  // the next value is this entry's
  void string(std::string_view text);
  void number(std::uint64_t n);
  void number(double d);  // null when not finite
  void boolean(bool b);
  void null();

  const std::string& text() const { return out_; }

 private:
  void before_value();

  std::string out_;
  std::vector<std::size_t> counts_;  // entries written so far, per open container
  bool after_key_ = false;
};

// The string between double quotes, with the escapes JSON requires and nothing more.
using core::json_string;
// The shortest decimal form that reads back the same: "120.0", "0.001", "1e-7", "2.5e16";
// "null" for NaN and infinities.
std::string json_number(double value);

// The tree in the pretty layout, without a final newline.
std::string to_pretty_json(const JsonValue& value);

JsonValue release_to_json(const core::Release& release);
JsonValue layout_to_json(const core::Layout& layout);
JsonValue candidates_to_json(std::span<const core::discogs::Candidate> candidates);

// The short release record of analyze --json.
struct ReleaseSummary {
  std::uint64_t id = 0;
  std::string artist;
  std::string title;
  std::optional<std::uint32_t> year;
  std::optional<std::string> country;
  std::optional<std::string> catno;  // the first label's
  std::string url;                   // the release page address
};

// Writes the summary object as the value of the entry the caller has started.
void write_release_summary_json(const ReleaseSummary& summary, PrettyJsonWriter& writer);

// Writes "files", "sides", "warnings" and "missing_sides" into the open object.
std::expected<void, JsonOutError> write_report_json(const core::AnalysisReport& report, PrettyJsonWriter& writer);
std::expected<void, JsonOutError> write_files_json(PrettyJsonWriter& writer, std::string_view key,
                                                   std::span<const core::AnalyzedFile> files);
void write_sides_json(PrettyJsonWriter& writer, std::string_view key, std::span<const core::SideReport> sides);

}  // namespace varnalo::cli

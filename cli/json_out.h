// The JSON documents of identify --json (every object printing its keys in byte order)
// and analyze --json (a fixed key order), both streamed into their text, with our own
// number and string forms: two-space pretty layout, minimal escaping, shortest
// round-trip floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analyze.h"
#include "core/base/json.h"
#include "core/discogs/search.h"
#include "core/layout.h"
#include "core/release.h"

namespace varnalo::cli {

// "Data provided by Discogs.": the attribution of every document and candidate list.
inline constexpr std::string_view kAttribution = "Data provided by Discogs.";

// What a recording path that is not UTF-8 gives: it cannot be a JSON string.
struct JsonOutError {
  std::string msg;
  std::string message() const { return msg; }
};

// Writes the pretty layout straight into a text in memory. Keys and values are given in
// document order; the writer places commas, line breaks and indentation. The text is
// kept in blocks of a fixed size, so that it never moves as it grows: its memory is its
// own size, not twice that while a buffer doubles.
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

  // The text in its blocks, in order, for printing without joining them.
  std::span<const std::string> blocks() const { return blocks_; }
  // The whole text in one piece.
  std::string text() const;

 private:
  void before_value();
  void line_break();  // and the indentation of the open containers
  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }

  std::vector<std::string> blocks_;
  std::vector<std::size_t> counts_;  // entries written so far, per open container
  bool after_key_ = false;
};

// Writes one value into the writer.
using JsonValueWriter = std::function<void(PrettyJsonWriter&)>;

// An entry of a sorted object: its key, and what writes its value in its turn.
struct JsonEntry {
  std::string_view key;
  JsonValueWriter value;
};

// Writes an object of identify's document: its entries in ascending byte order of their
// keys (a key that is a prefix of another first), whatever order they are given in. Each
// value is written in its turn, straight into the text: the document is never held as a
// tree of values beside it.
void write_sorted_object(PrettyJsonWriter& writer, std::initializer_list<JsonEntry> entries);

// The string between double quotes, with the escapes JSON requires and nothing more.
using core::json_string;
// The shortest decimal form that reads back the same: "120.0", "0.001", "1e-7", "2.5e16";
// "null" for NaN and infinities.
std::string json_number(double value);

// The objects of identify's document, each written as the value of the entry the caller
// has started (or as the whole document), their keys in byte order.
void release_to_json(const core::Release& release, PrettyJsonWriter& writer);
void layout_to_json(const core::Layout& layout, PrettyJsonWriter& writer);
void candidates_to_json(std::span<const core::discogs::Candidate> candidates, PrettyJsonWriter& writer);

// Identify's documents, without a final newline: the attribution with the release and its
// layout, or with the candidates.
PrettyJsonWriter release_document_json(const core::Release& release, const core::Layout& layout);
PrettyJsonWriter candidates_document_json(std::span<const core::discogs::Candidate> candidates);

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

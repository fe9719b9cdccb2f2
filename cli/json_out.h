// The JSON documents of identify --json (every object printing its keys in byte order)
// and analyze --json (a fixed key order), both streamed into their text by the pretty
// writer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/analyze.h"
#include "core/base/json.h"
#include "core/base/json_writer.h"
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

// The writer and its pieces, under the names the documents' callers use.
using core::JsonValueWriter;
using core::PrettyJsonWriter;
using core::write_sorted_object;
// The string between double quotes, with the escapes JSON requires and nothing more.
using core::json_string;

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

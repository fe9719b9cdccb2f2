// The release search: the query, the search records and results, and the candidates that
// identification offers to the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/discogs/error.h"

namespace varnalo::core::discogs {

class DiscogsClient;

// What names the release. Text and CatNo are trimmed and non-empty, Barcode is ASCII digits,
// Reference is a release id or page address as the user gave it.
struct ReleaseQuery {
  enum class Kind { Text, Barcode, CatNo, Reference, Nothing };
  Kind kind = Kind::Nothing;
  std::string text;  // empty for Nothing

  static ReleaseQuery free_text(std::string text) { return {Kind::Text, std::move(text)}; }
  static ReleaseQuery barcode(std::string digits) { return {Kind::Barcode, std::move(digits)}; }
  static ReleaseQuery catno(std::string text) { return {Kind::CatNo, std::move(text)}; }
  static ReleaseQuery reference(std::string text) { return {Kind::Reference, std::move(text)}; }
  static ReleaseQuery nothing() { return {}; }
};

// How a candidate fits the recordings, as identification measures it.
struct MatchQuality {
  enum class Kind {
    Scored,       // score: mean |recorded − listed| side length in seconds; lower is better
    NoDurations,  // some side lacks a listed length
    SideCount,    // sides and files don't fit together
    NotCompared,  // the candidate was not fetched
  };
  Kind kind = Kind::NotCompared;
  double score = 0;
  std::size_t sides = 0;  // SideCount
  std::size_t files = 0;  // SideCount

  static MatchQuality scored(double mean_diff_secs) { return {Kind::Scored, mean_diff_secs, 0, 0}; }
  static MatchQuality no_durations() { return {Kind::NoDurations, 0, 0, 0}; }
  static MatchQuality side_count(std::size_t sides, std::size_t files) { return {Kind::SideCount, 0, sides, files}; }
  static MatchQuality not_compared() { return {Kind::NotCompared, 0, 0, 0}; }

  // "scored", "no_durations", "side_count", "not_compared"
  std::string_view name() const;
};

// The "year" of a search entry as sent: any JSON value.
struct RawYear {
  enum class Kind {
    Absent,   // missing or null
    Integer,  // a non-negative integer; text holds its digits
    String,   // text holds the string
    Other,    // anything else (a negative or fractional number, true, an array...)
  };
  Kind kind = Kind::Absent;
  std::string text;
};

// One entry of a search answer's "results".
struct RawSearchResult {
  std::uint64_t id = 0;
  std::string type;
  std::string title;
  RawYear year;
  std::optional<std::string> country;
  std::vector<std::string> format;
  std::vector<std::string> label;
  std::optional<std::string> catno;
};

// A search answer.
struct RawSearchPage {
  std::vector<RawSearchResult> results;
};

// One release found by a search.
struct SearchResult {
  std::string title;
  std::vector<std::string> formats;
  std::vector<std::string> labels;  // later exact duplicates dropped
  std::optional<std::string> country;
  std::optional<std::string> catno;
  std::optional<std::uint32_t> year;
  std::uint64_t id = 0;
};

// A release offered to the user.
struct Candidate {
  std::uint64_t id = 0;
  std::string url;
  std::string title;
  std::optional<std::uint32_t> year;
  std::optional<std::string> country;
  std::optional<std::string> label;  // first label and catalogue number
  std::string format;                // formats joined with ", "
  std::optional<MatchQuality> match;
};

// Releases of the Vinyl format for free text, a barcode or a catalogue number: at most 50,
// in the answer's order. Needs a token.
std::expected<std::vector<SearchResult>, DiscogsError> search_releases(const DiscogsClient& client,
                                                                       const ReleaseQuery& query);

// Form encoding of the UTF-8 bytes: letters, digits and "-._~" stay, a space becomes '+',
// every other byte "%XX".
std::string form_encode(std::string_view text);
// "key=value" pairs, each side form-encoded, joined with '&'.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs);

JsonResult<RawSearchPage> parse_search_page(std::string_view text);
SearchResult search_result_from_raw(RawSearchResult raw);

Candidate summarize_candidate(const SearchResult& result, std::optional<MatchQuality> match);
// "Artist – Album · 1985 · UK · Acme AC 12 · Vinyl, LP"
std::string candidate_line(const Candidate& candidate);

// Record readers for the JSON reader.
JsonResult<void> read_json(JsonReader& r, RawYear& out);
JsonResult<void> read_json(JsonReader& r, RawSearchResult& out);
JsonResult<void> read_json(JsonReader& r, RawSearchPage& out);

}  // namespace varnalo::core::discogs

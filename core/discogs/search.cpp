// The release search request, its answer records, and the candidate texts.
#include "core/discogs/search.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/text.h"
#include "core/discogs/cache.h"
#include "core/discogs/client.h"
#include "core/release_ref.h"

namespace varnalo::core::discogs {

namespace {

// Results kept of one search page.
constexpr std::size_t kMaxResults = 50;

// Decimal digits, at least one, as a year from 1 to 4,294,967,295.
std::optional<std::uint32_t> year_from_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // `v` is at most UINT32_MAX before this step, so times ten plus nine still fits in 64 bits.
    // The check that follows keeps it so and ends the loop early on a long run of digits:
    // "4294967296" gives no year.
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  // "0" and "0000" count as no year.
  if (v == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The two sent forms differ in leniency: an Integer's digits go on as they are, while a String is
// trimmed and may carry one plus sign. " +1985 " gives 1985; "++1985", "+ 1985" and "1985-06" give
// nothing, since what remains must be digits only.
std::optional<std::uint32_t> year_of(const RawYear& raw) {
  switch (raw.kind) {
    case RawYear::Kind::Integer:
      return year_from_digits(raw.text);
    case RawYear::Kind::String: {
      std::string_view t = trim(raw.text);
      if (t.starts_with('+')) t.remove_prefix(1);
      return year_from_digits(t);
    }
    case RawYear::Kind::Absent:
    case RawYear::Kind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

// Folds blank text into absent, so later code needs to test only whether the optional is set.
std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::string_view MatchQuality::name() const {
  switch (kind) {
    case Kind::Scored:
      return "scored";
    case Kind::NoDurations:
      return "no_durations";
    case Kind::SideCount:
      return "side_count";
    case Kind::NotCompared:
      return "not_compared";
  }
  // Reached only when `kind` holds a number outside the enumeration; the switch has no default.
  return "not_compared";
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 could be negative, and the
    // shift below would index before the start of `kHex`.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first, then low: 0xC3 gives 'C' and '3', so the two bytes C3 A9 of "é" come out
      // as "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Empty only before the first pair, because each pair adds at least its '='. Pairs keep the
    // order given.
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// An odd year must not cost the whole entry: a value of an unexpected kind is consumed and
// recorded as Other. Only a string that fails to read is passed on as an error.
JsonResult<void> read_json(JsonReader& r, RawYear& out) {
  out = RawYear{};
  switch (r.peek()) {
    case JsonKind::Null:
      r.skip();
      return {};
    case JsonKind::String: {
      auto s = r.string();
      if (!s) return std::unexpected(std::move(s.error()));
      out = {RawYear::Kind::String, std::move(*s)};
      return {};
    }
    case JsonKind::Integer: {
      // A negative integer is refused without being consumed.
      if (auto digits = r.unsigned_digits()) {
        out = {RawYear::Kind::Integer, std::move(*digits)};
        return {};
      }
      // The refused number is still unread here, so it falls to the skip after the switch, like
      // the kinds below.
      break;
    }
    case JsonKind::Boolean:
    case JsonKind::Float:
    case JsonKind::Array:
    case JsonKind::Object:
      break;
  }
  r.skip();
  out.kind = RawYear::Kind::Other;
  return {};
}

JsonResult<void> read_json(JsonReader& r, RawSearchResult& out) {
  return r.record("RawSearchResult", {
                                         required_field("id", out.id),
                                         optional_field("type", out.type),
                                         optional_field("title", out.title),
                                         optional_field("year", out.year),
                                         optional_field("country", out.country),
                                         optional_field("format", out.format),
                                         optional_field("label", out.label),
                                         optional_field("catno", out.catno),
                                     });
}

JsonResult<void> read_json(JsonReader& r, RawSearchPage& out) {
  return r.record("RawSearchPage", {optional_field("results", out.results)});
}

JsonResult<RawSearchPage> parse_search_page(std::string_view text) { return parse_json<RawSearchPage>(text); }

// Takes the record by value so that its strings can be moved out. Text is tidied only for country
// and catalogue number; title, formats and labels stay as sent.
SearchResult search_result_from_raw(RawSearchResult raw) {
  SearchResult out;
  out.title = std::move(raw.title);
  out.formats = std::move(raw.format);
  for (std::string& label : raw.label) {
    // The search runs before the move and compares exactly, case included: "Acme", "Beta", "Acme"
    // keeps the first two in order.
    if (std::find(out.labels.begin(), out.labels.end(), label) == out.labels.end()) out.labels.push_back(std::move(label));
  }
  out.country = non_empty_trimmed(raw.country);
  out.catno = non_empty_trimmed(raw.catno);
  // Discogs writes "none" for a release without a catalogue number. Dropping it here, after the
  // trim, keeps it out of the label text built by `summarize_candidate`.
  if (out.catno && ascii_iequals(*out.catno, "none")) out.catno.reset();
  out.year = year_of(raw.year);
  out.id = raw.id;
  return out;
}

std::expected<std::vector<SearchResult>, DiscogsError> search_releases(const DiscogsClient& client,
                                                                       const ReleaseQuery& query) {
  // Checked before the cache is consulted, so a stored answer is not served without a token
  // either.
  if (!client.token()) return std::unexpected(DiscogsError::token_required());

  std::vector<std::pair<std::string, std::string>> pairs = {{"type", "release"}, {"format", "Vinyl"}};
  switch (query.kind) {
    case ReleaseQuery::Kind::Text: {
      // Only the first " - " splits: "A - B - C" searches artist "A" and title "B - C". If there
      // is none, or a half trims to nothing, the whole text goes out as `q`.
      const std::size_t dash = query.text.find(" - ");
      std::string_view artist, title;
      if (dash != std::string::npos) {
        artist = trim(std::string_view(query.text).substr(0, dash));
        title = trim(std::string_view(query.text).substr(dash + 3));
      }
      if (!artist.empty() && !title.empty()) {
        pairs.emplace_back("artist", std::string(artist));
        pairs.emplace_back("release_title", std::string(title));
      } else {
        pairs.emplace_back("q", query.text);
      }
      break;
    }
    case ReleaseQuery::Kind::Barcode:
      pairs.emplace_back("barcode", query.text);
      break;
    case ReleaseQuery::Kind::CatNo:
    case ReleaseQuery::Kind::Reference:
    case ReleaseQuery::Kind::Nothing:
      pairs.emplace_back("catno", query.text);
      break;
  }
  // Keep this equal to `kMaxResults`; only this first page is requested.
  pairs.emplace_back("per_page", "50");
  pairs.emplace_back("page", "1");

  const std::string query_string = encode_query(pairs);
  // The key hashes the encoded query, so changing the pairs or their order changes the key, and
  // answers stored under the old one are no longer found.
  const std::string key = fmt::format("discogs/search/{:016x}", fnv1a_64(query_string));
  const std::string address = client.base_url() + "/database/search?" + query_string;
  auto text = get_text_cached(client, key, address);
  if (!text) return std::unexpected(std::move(text.error()));
  auto page = parse_search_page(*text);
  if (!page) return std::unexpected(DiscogsError::parse(page.error().message()));

  std::vector<SearchResult> results;
  for (RawSearchResult& raw : page->results) {
    // Counts kept entries, not entries read, so skipped ones do not use up the limit.
    if (results.size() == kMaxResults) break;
    if (raw.type != "release") continue;
    results.push_back(search_result_from_raw(std::move(raw)));
  }
  return results;
}

Candidate summarize_candidate(const SearchResult& result, std::optional<MatchQuality> match) {
  Candidate c;
  if (!result.labels.empty()) {
    c.label = result.labels.front();
    // Only the first label is shown: labels "Acme" and "Beta" with number "AC 12" give "Acme AC
    // 12". Without labels the number stands alone, or the field stays absent.
    if (result.catno) *c.label += " " + *result.catno;
  } else {
    c.label = result.catno;
  }
  c.format = join(result.formats, ", ");
  c.url = release_page_url(result.id);
  c.title = result.title;
  c.year = result.year;
  c.country = result.country;
  c.id = result.id;
  c.match = match;
  return c;
}

std::string candidate_line(const Candidate& candidate) {
  std::vector<std::string> pieces;
  std::string title = candidate.title;
  // Replaces the first separator only, three bytes long, so "A - B - C" becomes "A – B - C".
  if (const std::size_t dash = title.find(" - "); dash != std::string::npos) title.replace(dash, 3, " \u2013 ");
  pieces.push_back(std::move(title));
  if (candidate.year) pieces.push_back(std::to_string(*candidate.year));
  if (candidate.country) pieces.push_back(*candidate.country);
  if (candidate.label) pieces.push_back(*candidate.label);
  if (!candidate.format.empty()) pieces.push_back(candidate.format);
  return join(pieces, " \u00B7 ");
}

}  // namespace varnalo::core::discogs

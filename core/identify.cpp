// Release identification: searches, candidate fetches, ranking by side lengths, and the
// search texts derived from file and folder names.
#include "core/identify.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/discogs/fetch.h"
#include "core/saved_cuts.h"
#include "core/split/float_order.h"
#include "core/split/mapping.h"

namespace varnalo::core {
namespace fs = std::filesystem;

namespace {

using discogs::Candidate;
using discogs::DiscogsClient;
using discogs::DiscogsError;
using discogs::MatchQuality;
using discogs::ReleaseQuery;
using discogs::SearchResult;

// Only this many search results are fetched and compared with the recordings.
constexpr std::size_t kFetchLimit = 10;
// The best candidate is taken without asking only when it fits this well...
constexpr double kAutoAcceptMean = 10.0;
// ...and every other scored candidate fits worse by more than this.
constexpr double kAutoAcceptMargin = 3.0;

// Empty text is not a number here; barcode_query relies on that to refuse input with no digits.
bool ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// One or two digits, as side, disc and track numbers have: "12" passes, while a year such as
// "1984" does not and stays in the search text.
bool small_number(std::string_view s) { return ascii_digits(s) && s.size() <= 2; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "side2", "sideb", "lp12", "disc1", "part3": a marker word run together with its number.
bool joined_marker(std::string_view lower) {
  // Gives nothing when the word is the bare prefix, so "side" alone is left to the marker check in
  // normalize_search_text, which looks at the next word.
  auto rest_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (lower.size() > prefix.size() && lower.substr(0, prefix.size()) == prefix) {
      return lower.substr(prefix.size());
    }
    return std::nullopt;
  };
  // Only "side" may be followed by a letter: "sideb" is a marker, "lpb" is not.
  if (auto rest = rest_after("side")) {
    if (small_number(*rest) || (rest->size() == 1 && ascii_letter((*rest)[0]))) return true;
  }
  for (std::string_view prefix : {"lp", "disc", "disk", "part"}) {
    if (auto rest = rest_after(prefix); rest && small_number(*rest)) return true;
  }
  return false;
}

std::string stem_text(const fs::path& path) {
  // stem() keeps a name whose only dot leads it (".hidden") whole.
  return to_utf8_lossy(path_text(path.filename().stem()));
}

// The two lists do not line up by index: results holds the whole search, releases only those
// fetched, with gaps where a release was not found. They are matched by id.
struct Fetched {
  std::vector<SearchResult> results;
  std::vector<Release> releases;
};

std::expected<Fetched, DiscogsError> fetch_candidates(const DiscogsClient& client,
                                                      const ReleaseQuery& query,
                                                      ProgressSink& sink) {
  auto results = discogs::search_releases(client, query);
  if (!results) return std::unexpected(results.error());
  Fetched out;
  out.results = std::move(*results);
  const std::size_t m = std::min(out.results.size(), kFetchLimit);
  for (std::size_t i = 0; i < m; ++i) {
    // Checked before each request, so a cancel takes effect between two fetches and gives up what
    // was fetched so far.
    if (sink.cancelled()) return std::unexpected(DiscogsError::cancelled());
    sink.report(FetchingCandidate{i + 1, m});
    auto release = discogs::get_release(client, out.results[i].id);
    if (!release) {
      // A search can list a release that can no longer be fetched; it is skipped. Any other error
      // ends the whole identification.
      if (release.error().kind == DiscogsError::Kind::NotFound) continue;
      return std::unexpected(release.error());
    }
    out.releases.push_back(std::move(*release));
  }
  return out;
}

// The score is the mean of the side length differences, lower being better: two sides off by 4 and
// 8 seconds score 6.0. Where the lengths cannot be compared, the reason is kept instead of a
// score.
MatchQuality quality_of(const audio::AnalyzedRecordings& recordings, const Release& release) {
  auto diffs = split::side_length_differences(recordings, release);
  if (!diffs) {
    switch (diffs.error().kind) {
      case split::SideFitError::Kind::NoDurations:
        return MatchQuality::no_durations();
      case split::SideFitError::Kind::SideCount:
        return MatchQuality::side_count(diffs.error().sides, diffs.error().files);
    }
  }
  double sum = 0.0;
  for (double d : *diffs) sum += d;
  return MatchQuality::scored(sum / static_cast<double>(diffs->size()));
}

// The pointer leads into the vector given, so it holds only while that vector is neither changed
// nor destroyed.
const SearchResult* result_with_id(const std::vector<SearchResult>& results, std::uint64_t id) {
  for (const SearchResult& r : results) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

const Release* release_with_id(const std::vector<Release>& releases, std::uint64_t id) {
  for (const Release& r : releases) {
    if (r.discogs_id == id) return &r;
  }
  return nullptr;
}

IdentifyError plain_error(IdentifyError::Kind kind) {
  IdentifyError out;
  out.kind = kind;
  return out;
}

// Turns one search's results into a single release or a list to choose from. Without recordings
// the candidates stay in search order and carry no match quality; with them, the fetched releases
// are ranked by fit. Expects at least one search result.
std::expected<IdentifyOutcome, IdentifyError> decide(Fetched fetched,
                                                     const audio::AnalyzedRecordings* recordings) {
  std::vector<Candidate> candidates;
  bool auto_accept = false;
  if (recordings == nullptr) {
    const std::size_t m = std::min(fetched.results.size(), kFetchLimit);
    for (std::size_t i = 0; i < m; ++i) {
      // A result among the first ten with no fetched release was not found, so it is not offered.
      if (release_with_id(fetched.releases, fetched.results[i].id) != nullptr) {
        candidates.push_back(discogs::summarize_candidate(fetched.results[i], std::nullopt));
      }
    }
  } else {
    struct Ranked {
      // Points into fetched.releases, which therefore must not be moved from until the ranking is
      // done; the move into the outcome comes last.
      const Release* release;
      MatchQuality quality;
      double key;
    };
    std::vector<Ranked> ranked;
    for (const Release& r : fetched.releases) {
      const MatchQuality q = quality_of(*recordings, r);
      // Infinity puts releases that could not be scored behind those with a finite score.
      const double key = q.kind == MatchQuality::Kind::Scored
                             ? q.score
                             : std::numeric_limits<double>::infinity();
      ranked.push_back({&r, q, key});
    }
    // Stable, so equal keys keep the search order. A plain < would not give the sort a valid
    // ordering if a key were not a number.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      return split::detail::total_less(a.key, b.key);
    });
    for (const Ranked& r : ranked) {
      if (const SearchResult* result = result_with_id(fetched.results, r.release->discogs_id)) {
        candidates.push_back(discogs::summarize_candidate(*result, r.quality));
      }
    }
    // Example: a best score of 6.0 passes the limit of 10.0. A second score of 8.5 is only 2.5
    // worse and blocks automatic acceptance; 9.5 is 3.5 worse and does not. A margin of exactly
    // 3.0 still blocks it.
    if (!ranked.empty() && ranked.front().quality.kind == MatchQuality::Kind::Scored) {
      const double best = ranked.front().quality.score;
      auto_accept = best <= kAutoAcceptMean;
      for (std::size_t i = 1; i < ranked.size() && auto_accept; ++i) {
        // A release without a score says nothing about the fit, so it cannot block the best one.
        if (ranked[i].quality.kind != MatchQuality::Kind::Scored) continue;
        const double margin = ranked[i].quality.score - best;
        // A margin that is not a number does not count as close.
        if (!std::isnan(margin) && !(margin > kAutoAcceptMargin)) auto_accept = false;
      }
    }
  }
  // Results past the tenth were not fetched. They follow the ranked ones in search order and have
  // no say in auto_accept.
  for (std::size_t i = kFetchLimit; i < fetched.results.size(); ++i) {
    candidates.push_back(discogs::summarize_candidate(
        fetched.results[i],
        recordings == nullptr ? std::nullopt : std::optional{MatchQuality::not_compared()}));
  }

  if (candidates.empty()) return std::unexpected(plain_error(IdentifyError::Kind::Gone));
  // A lone candidate is taken whatever its match quality. It may be one that was not fetched: with
  // eleven results of which the first ten were not found, only the eleventh is left, there is no
  // release to return, and the outcome is Gone.
  if (candidates.size() == 1) {
    const Release* only = release_with_id(fetched.releases, candidates.front().id);
    if (only == nullptr) return std::unexpected(plain_error(IdentifyError::Kind::Gone));
    return IdentifyOutcome{IdentifyOutcome::Found{*only, {HowFound::Kind::OnlyMatch, {}}}};
  }
  return IdentifyOutcome{IdentifyOutcome::Candidates{std::move(candidates),
                                                     std::move(fetched.releases), auto_accept}};
}

// The kind and the filled member go together: message() and chain() read discogs only for this
// kind.
IdentifyError discogs_failure(DiscogsError e) {
  IdentifyError out;
  out.kind = IdentifyError::Kind::Discogs;
  out.discogs = std::move(e);
  return out;
}

IdentifyError ref_failure(ReleaseRefError e) {
  IdentifyError out;
  out.kind = IdentifyError::Kind::ReleaseRef;
  out.release_ref = std::move(e);
  return out;
}

// For an id already known, with no comparison against the recordings. Here a release that is not
// found is an error, unlike in fetch_candidates, since there is no other one to fall back on.
std::expected<IdentifyOutcome, IdentifyError> found(const DiscogsClient& client,
                                                    std::uint64_t id, HowFound how) {
  auto release = discogs::get_release(client, id);
  if (!release) return std::unexpected(discogs_failure(release.error()));
  return IdentifyOutcome{IdentifyOutcome::Found{std::move(*release), std::move(how)}};
}

}  // namespace

std::string IdentifyError::message() const {
  switch (kind) {
    case Kind::Discogs:
      return discogs.message();
    case Kind::ReleaseRef:
      return release_ref.message();
    case Kind::NothingToSearch:
      return "no release given, and nothing to search for in the file or folder names";
    case Kind::NoMatches:
      // The tried descriptions can hold text from file and folder names, so control characters are
      // marked before the message is shown.
      return fmt::format("nothing on Discogs matches {}", mark_control_characters(join(tried, " or ")));
    case Kind::Gone:
      return "the releases Discogs found are no longer on Discogs";
  }
  return {};
}

// Only a Discogs error has a chain of its own; the other kinds become a chain made from their
// message.
ErrorChain IdentifyError::chain() const {
  if (kind == Kind::Discogs) return discogs.chain();
  return ErrorChain(message());
}

// Blank text gives no query, so an empty field does not start a search.
std::optional<ReleaseQuery> text_query(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return ReleaseQuery::free_text(std::string(t));
}

std::optional<ReleaseQuery> catno_query(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return ReleaseQuery::catno(std::string(t));
}

// Spaces and hyphens are dropped, as printed barcodes often have them: "0 12345-67890 5" becomes
// "012345678905". Any other character that is not a digit refuses the whole text; the length is
// not checked.
std::optional<ReleaseQuery> barcode_query(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '-') digits += c;
  }
  if (!ascii_digits(digits)) return std::nullopt;
  return ReleaseQuery::barcode(std::move(digits));
}

// Examples: a score of 6.04 gives "±6.0 s/side", and two sides against one recording give "2 sides
// for 1 file". No match gives empty text.
std::string describe_match(const std::optional<MatchQuality>& match) {
  if (!match) return {};
  switch (match->kind) {
    case MatchQuality::Kind::Scored:
      return fmt::format("\u00b1{:.1f} s/side", match->score);
    case MatchQuality::Kind::NoDurations:
      return "no durations";
    case MatchQuality::Kind::SideCount:
      return fmt::format("{} side{} for {} file{}", match->sides, match->sides == 1 ? "" : "s",
                         match->files, match->files == 1 ? "" : "s");
    case MatchQuality::Kind::NotCompared:
      return "not compared";
  }
  return {};
}

// Looks among the releases already fetched first, so a request is made only for a candidate that
// is not there, such as one past the fetch limit.
std::expected<Release, DiscogsError> candidate_release(std::span<const Release> releases,
                                                       const DiscogsClient& client,
                                                       std::uint64_t release_id) {
  for (const Release& r : releases) {
    if (r.discogs_id == release_id) return r;
  }
  return discogs::get_release(client, release_id);
}

// A reference is fetched directly; every other kind becomes a list of searches, run in order. The
// first search with any result settles the outcome, even if decide then fails, and later ones are
// not run.
std::expected<IdentifyOutcome, IdentifyError> identify_release(
    const DiscogsClient& client, const ReleaseQuery& query,
    const audio::AnalyzedRecordings* recordings, ProgressSink& sink) {
  std::vector<LabelledQuery> searches;
  switch (query.kind) {
    case ReleaseQuery::Kind::Reference: {
      auto id = parse_release_ref(query.text);
      if (!id) return std::unexpected(ref_failure(id.error()));
      return found(client, *id, {HowFound::Kind::ByReference, {}});
    }
    case ReleaseQuery::Kind::Text:
      searches.push_back({query, fmt::format("\u201c{}\u201d", query.text)});
      break;
    case ReleaseQuery::Kind::Barcode:
      searches.push_back({query, fmt::format("barcode {}", query.text)});
      break;
    case ReleaseQuery::Kind::CatNo:
      searches.push_back({query, fmt::format("cat# \u201c{}\u201d", query.text)});
      break;
    case ReleaseQuery::Kind::Nothing: {
      // Saved cuts come before the names, since they give a release id and need no search. Without
      // recordings the span is empty and queries_from_names returns nothing. paths.front() needs a
      // non-empty span, so an id may come back only when there are paths.
      const std::span<const fs::path> paths =
          recordings == nullptr ? std::span<const fs::path>{} : std::span{recordings->paths};
      if (auto id = saved_release_for(paths)) {
        const std::string name = display_file_name(saved_cuts_path(paths.front()));
        return found(client, *id, {HowFound::Kind::FromSavedCuts, name});
      }
      searches = detail::queries_from_names(paths);
      if (searches.empty()) return std::unexpected(plain_error(IdentifyError::Kind::NothingToSearch));
      break;
    }
  }

  std::vector<std::string> tried;
  for (const LabelledQuery& search : searches) {
    sink.report(SearchStarted{search.description});
    auto fetched = fetch_candidates(client, search.query, sink);
    // A failed search ends the run; the next query is tried only after a search that worked and
    // found nothing.
    if (!fetched) return std::unexpected(discogs_failure(fetched.error()));
    tried.push_back(search.description);
    if (fetched->results.empty()) continue;
    return decide(std::move(*fetched), recordings);
  }

  // Free text is searched first and read as a release reference only when that found nothing. A
  // master reference gets its own error; other text that does not parse ends as NoMatches.
  if (query.kind == ReleaseQuery::Kind::Text) {
    auto id = parse_release_ref(query.text);
    if (!id && id.error().kind == ReleaseRefError::Kind::Master) {
      return std::unexpected(ref_failure(id.error()));
    }
    if (id) {
      auto release = discogs::get_release(client, *id);
      if (release) {
        return IdentifyOutcome{
            IdentifyOutcome::Found{std::move(*release), {HowFound::Kind::TextWasReference, {}}}};
      }
      // A reference to a release that does not exist falls through to NoMatches, which names the
      // text searched for.
      if (release.error().kind != DiscogsError::Kind::NotFound) {
        return std::unexpected(discogs_failure(release.error()));
      }
    }
  }
  IdentifyError none;
  none.kind = IdentifyError::Kind::NoMatches;
  none.tried = std::move(tried);
  return std::unexpected(std::move(none));
}

namespace detail {

// Keeps the words likely to name the release, in their original letter case. "Blue Train (LP2) -
// Side A 01" splits into Blue, Train, LP2, Side, A, 01; LP2 goes as a joined marker, Side and A as
// a pair, and the last 01 as a trailing number, which leaves Blue and Train.
std::vector<std::string> normalize_search_text(std::string_view name) {
  // Everything but letters and digits separates words.
  std::string spaced;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(name, pos);
    if (is_alphabetic(c) || is_numeric(c)) {
      // Copies the whole code point, so letters of several bytes stay intact. Splitting on the
      // space byte below cannot cut one, as no byte of a longer UTF-8 sequence equals it.
      spaced.append(name.substr(at, pos - at));
    } else {
      spaced += ' ';
    }
  }
  std::vector<std::string> words;
  std::string current;
  for (char c : spaced) {
    if (c == ' ') {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));

  std::vector<std::string> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string lower = to_lower(words[i]);
    const bool marker = lower == "side" || lower == "lp" || lower == "disc" || lower == "disk" ||
                        lower == "part";
    // A marker is dropped only together with a number or side letter after it: "Side Effects"
    // keeps both words, and a marker at the very end stays.
    if (marker && i + 1 < words.size()) {
      const std::string& next = words[i + 1];
      if (small_number(next) || (lower == "side" && next.size() == 1 && ascii_letter(next[0]))) {
        // Steps over the number or letter too; the loop's own step then passes the marker.
        ++i;
        continue;
      }
    }
    if (joined_marker(lower)) continue;
    // Drops single letters, such as a side letter standing alone, but keeps a single digit, which
    // may be part of a title.
    if (code_point_count(words[i]) == 1) {
      std::size_t pos = 0;
      if (is_alphabetic(next_code_point(words[i], pos))) continue;
    }
    if (lower == "rip") continue;
    kept.push_back(words[i]);
  }
  // Takes off one trailing number at most, so "Live 19 84" becomes "Live 19". A name that is only
  // a short number ends up empty and gives no search text.
  if (!kept.empty() && small_number(kept.back())) kept.pop_back();
  return kept;
}

// Gives at most two searches, the words shared by the file names and then the folder name, the
// second serving when the first finds nothing.
std::vector<LabelledQuery> queries_from_names(std::span<const fs::path> paths) {
  if (paths.empty()) return {};
  std::vector<std::vector<std::string>> names;
  for (const fs::path& p : paths) names.push_back(normalize_search_text(stem_text(p)));

  std::vector<std::string> common;
  // Goes through the first name's words in order and keeps those that occur anywhere in every
  // other name, ASCII letter case aside. With one file there is no other name to check, so all its
  // words are kept.
  for (const std::string& word : names.front()) {
    const bool everywhere = std::all_of(names.begin() + 1, names.end(), [&](const auto& other) {
      return std::any_of(other.begin(), other.end(),
                         [&](const std::string& w) { return ascii_iequals(w, word); });
    });
    if (everywhere) common.push_back(word);
  }
  const std::string file_text = join(common, " ");

  std::string folder_text;
  if (!paths.front().empty()) {
    std::error_code ec;
    // Absolute without resolving links; "." parts are dropped, ".." parts are kept.
    fs::path abs;
    // Without this, "/music/Blue Train/./a.flac" would give "." as its folder instead of "Blue
    // Train". The folder is taken from the first path alone.
    for (const fs::path& part : fs::absolute(paths.front(), ec)) {
      if (part != ".") abs /= part;
    }
    // If the absolute path cannot be had, the folder stays empty and only the file names are used.
    const fs::path folder = ec ? fs::path{} : abs.parent_path().filename();
    if (!folder.empty() && folder != "." && folder != "..") {
      folder_text = join(normalize_search_text(display_path(folder)), " ");
    }
  }

  std::vector<LabelledQuery> out;
  auto add = [&](const std::string& text, std::string_view source) {
    out.push_back({ReleaseQuery::free_text(std::string(trim(text))),
                   fmt::format("\u201c{}\u201d ({})", text, source)});
  };
  if (!file_text.empty()) add(file_text, "from the file names");
  // A folder named like the files would repeat the same search, so it is left out.
  if (!folder_text.empty() && !ascii_iequals(folder_text, file_text)) {
    add(folder_text, "from the folder name");
  }
  return out;
}

}  // namespace detail

}  // namespace varnalo::core

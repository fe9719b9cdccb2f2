// Release identification: which Discogs release the recordings are of, from a reference,
// a search, the saved cuts or the file and folder names, ranked against the recordings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/audio/recordings.h"
#include "core/base/error.h"
#include "core/base/progress.h"
#include "core/discogs/client.h"
#include "core/discogs/error.h"
#include "core/discogs/search.h"
#include "core/release.h"
#include "core/release_ref.h"

namespace varnalo::core {

enum class NameSource { FileNames, FolderName };

// One search that identification tries, with the text shown for it.
struct LabelledQuery {
  discogs::ReleaseQuery query;
  std::string description;
};

struct HowFound {
  enum class Kind { ByReference, FromSavedCuts, OnlyMatch, TextWasReference };
  Kind kind = Kind::ByReference;
  std::string saved_cuts_name;  // FromSavedCuts: the file's name, as text
};

struct IdentifyOutcome {
  struct Found {
    Release release;
    HowFound how;
  };
  struct Candidates {
    std::vector<discogs::Candidate> candidates;  // ranked, at least two
    std::vector<Release> releases;               // fetched, in fetch order, at most 10
    bool auto_accept = false;                    // the first candidate is the clear best
  };
  std::variant<Found, Candidates> value;
};

struct IdentifyError {
  enum class Kind { Discogs, ReleaseRef, NothingToSearch, NoMatches, Gone };
  Kind kind = Kind::NothingToSearch;
  discogs::DiscogsError discogs;         // Discogs
  ReleaseRefError release_ref{};         // ReleaseRef
  std::vector<std::string> tried;        // NoMatches: descriptions of the searches

  std::string message() const;
  ErrorChain chain() const;
};

// Queries from what the user typed; nothing when there is nothing to search for.
std::optional<discogs::ReleaseQuery> text_query(std::string_view text);
std::optional<discogs::ReleaseQuery> catno_query(std::string_view text);
// Spaces and '-' are removed; what is left must be ASCII digits.
std::optional<discogs::ReleaseQuery> barcode_query(std::string_view text);

// `recordings` is null when the run has none.
std::expected<IdentifyOutcome, IdentifyError> identify_release(
    const discogs::DiscogsClient& client, const discogs::ReleaseQuery& query,
    const audio::AnalyzedRecordings* recordings, ProgressSink& sink);

// The picked candidate's release: from those already fetched, else from Discogs.
std::expected<Release, discogs::DiscogsError> candidate_release(
    std::span<const Release> releases, const discogs::DiscogsClient& client,
    std::uint64_t release_id);

// "±2.3 s/side", "no durations", "2 sides for 1 file", "not compared"; empty when absent.
std::string describe_match(const std::optional<discogs::MatchQuality>& match);

namespace detail {
// The words of one file or folder name that make a search: punctuation, side, disc and
// part markers, single letters, "rip" and a trailing small number left out.
std::vector<std::string> normalize_search_text(std::string_view name);
// The searches derived from the recordings' file names and their folder's name.
std::vector<LabelledQuery> queries_from_names(std::span<const std::filesystem::path> paths);
}  // namespace detail

}  // namespace varnalo::core

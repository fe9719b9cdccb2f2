// Which Discogs release the user means: the release options as a query, a release named
// directly, the recordings read for identify, analyze and split, and a choice among
// candidates in the release picker, automatically, or as a list handed back.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "cli/review/frame.h"
#include "cli/review/terminal.h"
#include "core/audio/recordings.h"
#include "core/base/error.h"
#include "core/base/progress.h"
#include "core/discogs/client.h"
#include "core/discogs/search.h"
#include "core/release.h"

namespace varnalo::cli {

enum class ChooseMode {
  Interactive,  // the picker on the terminal
  Auto,         // the clear best match, else fail
  List,         // hand the candidates back
};

struct ChooseOutcome {
  struct Chosen {
    core::Release release;
  };
  struct Candidates {
    std::vector<core::discogs::Candidate> candidates;
  };
  struct Cancelled {};
  std::variant<Chosen, Candidates, Cancelled> value;
};

// What analyze and split start from.
struct RunInput {
  struct Ready {
    core::Release release;
    core::audio::AnalyzedRecordings recordings;  // in command-line order
  };
  struct Cancelled {};
  std::variant<Ready, Cancelled> value;
};

struct PickerState {
  std::vector<core::discogs::Candidate> candidates;
  std::size_t selected = 0;
};

// The first of --release, --search, --barcode and --catno that is set.
std::expected<core::discogs::ReleaseQuery, ErrorChain> release_query_from_args(const ReleaseArgs& args);

// A release id or page address, fetched.
std::expected<core::Release, ErrorChain> fetch_named_release(const core::discogs::DiscogsClient& client,
                                                            std::string_view text);

// The recordings a run names, analysed after the line "{verb} {n} file(s)…" on standard
// error; refused first, before that line, when two of them are one recording.
std::expected<core::audio::AnalyzedRecordings, ErrorChain> read_recordings(
    std::span<const std::filesystem::path> files, std::string_view verb);

// Mode Interactive or Auto.
std::expected<RunInput, ErrorChain> resolve_run_input(const RunArgs& args, const core::discogs::DiscogsClient& client,
                                                      ChooseMode mode);

// `recordings` is null when the run has none.
std::expected<ChooseOutcome, ErrorChain> choose_release(const core::discogs::DiscogsClient& client,
                                                        const core::discogs::ReleaseQuery& query,
                                                        const core::audio::AnalyzedRecordings* recordings,
                                                        ChooseMode mode);

// One frame of the picker over the whole of `frame`.
void draw_picker(review::Frame& frame, const PickerState& state);

// "Searching Discogs for {}…" on standard error for a search that starts; nothing else.
void print_search_progress(const core::ProgressEvent& event);

// The front end's sink for identification: prints searches, never cancels.
class SearchProgress final : public core::ProgressSink {
 public:
  void report(core::ProgressEvent event) override { print_search_progress(event); }
  bool cancelled() override { return false; }
};

namespace detail {

enum class PickerStep { Stay, Pick, Cancel };

// What one key does to the picker.
PickerStep picker_key(PickerState& state, const review::KeyEvent& key);

// The picker's loop on a terminal that is already taken over: the picked index, or
// nothing when cancelled. The terminal is not given back here.
std::expected<std::optional<std::size_t>, std::string> run_picker(review::Terminal& terminal, PickerState& state);

}  // namespace detail

}  // namespace varnalo::cli

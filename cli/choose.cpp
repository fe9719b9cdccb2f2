// Release resolution: the query from the options, named releases, identification's
// answer settled by the picker, the clear best match, or a list.
#include "cli/choose.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cli/fatal.h"
#include "cli/json_out.h"
#include "cli/render.h"
#include "cli/review/restore_hook.h"
#include "cli/standard_streams.h"
#include "core/analyze.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/discogs/fetch.h"
#include "core/identify.h"
#include "core/release_ref.h"
#include "core/saved_cuts.h"

namespace varnalo::cli {
namespace {

using core::discogs::Candidate;
using core::discogs::DiscogsClient;
using core::discogs::ReleaseQuery;

// How many candidates the error messages list.
constexpr std::size_t kListedInErrors = 5;

// Progress and notices go to standard error, which keeps them out of anything read from standard
// output.
void print_err(std::string_view text) { write_stream(stderr, text); }

// The picker reads keys from one and draws on the other, so a pipe on either side rules it out.
// Standard error may be redirected freely.
bool stdin_and_stdout_are_terminals() {
  return is_terminal(StandardStream::Input) && is_terminal(StandardStream::Output);
}

// The message, a line break, the first five candidates and the attribution.
ErrorChain listing_error(std::string_view message, const std::vector<Candidate>& candidates) {
  // span::first must not be asked for more than the span holds: 12 candidates give 5 here, 3 give
  // 3, and an empty list gives 0.
  const std::size_t n = std::min(candidates.size(), kListedInErrors);
  return ErrorChain(fmt::format("{}\n{}\n{}", message,
                                render_candidates(std::span(candidates).first(n)), kAttribution));
}

// Words each failure for the command line. Where the user can do something about it, the text
// names the options to try.
ErrorChain identify_error(const core::IdentifyError& e) {
  using Kind = core::IdentifyError::Kind;
  switch (e.kind) {
    case Kind::Discogs:
      // Keeps the causes reported by the client and adds what was being done when they arose.
      return e.discogs.chain().context("searching Discogs");
    case Kind::NothingToSearch:
      return ErrorChain(
          "no release given, and nothing to search for in the file or folder names; use --search "
          "\"Artist - Title\", --barcode, --catno or --release");
    case Kind::NoMatches:
      return ErrorChain(fmt::format(
          "{}. Try --search \"Artist - Title\", --barcode, or --release with the release ID", e.message()));
    case Kind::ReleaseRef:
    case Kind::Gone:
      return ErrorChain(e.message());
  }
  // Each named kind returns inside the switch; this line gives a result for a value outside them.
  return ErrorChain(e.message());
}

// Hands over the releases identification has already fetched along with the client, and adds the
// release id to an error.
std::expected<core::Release, ErrorChain> release_of_candidate(const std::vector<core::Release>& fetched,
                                                              const DiscogsClient& client, std::uint64_t id) {
  auto release = core::candidate_release(fetched, client, id);
  if (!release) return std::unexpected(release.error().chain().context(fmt::format("fetching Discogs release {}", id)));
  return std::move(*release);
}

// Runs the picker on the real terminal; the terminal is given back on every way out.
std::expected<std::optional<std::size_t>, ErrorChain> pick_on_terminal(PickerState& state) {
  auto opened = review::open_terminal();
  if (!opened) return std::unexpected(ErrorChain(opened.error()).context("showing the candidates"));
  std::unique_ptr<review::Terminal> terminal = std::move(*opened);
  // Declared after `terminal`, so it is destroyed first and its raw pointer stays valid for as
  // long as it exists. The result of restoring is dropped here; the explicit call below is the one
  // whose failure is reported.
  review::RestoreHook hook([t = terminal.get()] { (void)t->restore(); });
  auto picked = detail::run_picker(*terminal, state);
  // Restored before either result is looked at, so an error from the picker is also returned with
  // the terminal given back. If both failed, the picker's error is the one reported.
  auto restored = terminal->restore();
  if (!picked) return std::unexpected(ErrorChain(picked.error()).context("showing the candidates"));
  if (!restored) return std::unexpected(ErrorChain(restored.error()).context("showing the candidates"));
  // An empty optional means the user cancelled, which is not an error.
  return *picked;
}

}  // namespace

// Analyses the files after checking that they are distinct. `verb` opens the progress line, as in
// "Analyzing 2 file(s)…".
std::expected<core::audio::AnalyzedRecordings, ErrorChain> read_recordings(
    std::span<const std::filesystem::path> files, std::string_view verb) {
  // Checked before the notice and the analysis, so a file given twice is refused before any audio
  // work starts.
  if (auto distinct = core::check_distinct_recordings(files); !distinct) {
    return std::unexpected(distinct.error().chain());
  }
  print_err(fmt::format("{} {} file(s)\u2026\n", verb, files.size()));
  auto analysed = core::audio::analyze_recordings(files);
  if (!analysed) return std::unexpected(analysed.error().chain());
  return std::move(*analysed);
}

// The first option given wins, in the order release, search, barcode, catno. One that is given but
// unusable is an error and does not fall through to the next: an empty --search fails even when
// --barcode is there too.
std::expected<ReleaseQuery, ErrorChain> release_query_from_args(const ReleaseArgs& args) {
  // The text is taken unparsed; fetch_named_release reports a malformed reference.
  if (args.release) return ReleaseQuery::reference(*args.release);
  if (args.search) {
    if (auto q = core::text_query(*args.search)) return std::move(*q);
    return std::unexpected(ErrorChain(fmt::format("{} has nothing to search for", "--search")));
  }
  if (args.barcode) {
    if (auto q = core::barcode_query(*args.barcode)) return std::move(*q);
    return std::unexpected(
        ErrorChain(fmt::format("'{}' is not a barcode: give its digits", core::mark_control_characters(*args.barcode))));
  }
  if (args.catno) {
    if (auto q = core::catno_query(*args.catno)) return std::move(*q);
    return std::unexpected(ErrorChain(fmt::format("{} has nothing to search for", "--catno")));
  }
  // No option was given. This is not an error yet: identification may still find something in the
  // file or folder names, and reports NothingToSearch if it doesn't.
  return ReleaseQuery::nothing();
}

// The reference is parsed first, so malformed text fails without a request to Discogs.
std::expected<core::Release, ErrorChain> fetch_named_release(const DiscogsClient& client, std::string_view text) {
  auto id = core::parse_release_ref(text);
  if (!id) return std::unexpected(ErrorChain(id.error().message()));
  auto release = core::discogs::get_release(client, *id);
  if (!release) return std::unexpected(release.error().chain().context(fmt::format("fetching Discogs release {}", *id)));
  return std::move(*release);
}

// Yields a release with its analysed recordings, or a cancellation. The order of work depends on
// whether the release was named, so the two paths are kept apart.
std::expected<RunInput, ErrorChain> resolve_run_input(const RunArgs& args, const DiscogsClient& client,
                                                      ChooseMode mode) {
  auto query = release_query_from_args(args.release);
  if (!query) return std::unexpected(query.error());

  // With a named release, the fetch and the file count come before the audio analysis, so a wrong
  // id or a missing file is reported without waiting for it.
  if (query->kind == ReleaseQuery::Kind::Reference) {
    auto release = fetch_named_release(client, query->text);
    if (!release) return std::unexpected(release.error());
    if (auto fits = core::check_file_count(*release, args.files.size()); !fits) {
      return std::unexpected(fits.error().chain());
    }
    auto recordings = read_recordings(args.files, "Analyzing");
    if (!recordings) return std::unexpected(recordings.error());
    return RunInput{RunInput::Ready{std::move(*release), std::move(*recordings)}};
  }

  // Without a named release the recordings come first, because choose_release passes them to
  // identification. They are moved into the result only after it has returned.
  auto recordings = read_recordings(args.files, "Analyzing");
  if (!recordings) return std::unexpected(recordings.error());
  auto chosen = choose_release(client, *query, &*recordings, mode);
  if (!chosen) return std::unexpected(chosen.error());
  if (auto* c = std::get_if<ChooseOutcome::Chosen>(&chosen->value)) {
    return RunInput{RunInput::Ready{std::move(c->release), std::move(*recordings)}};
  }
  if (std::holds_alternative<ChooseOutcome::Cancelled>(chosen->value)) return RunInput{RunInput::Cancelled{}};
  // Only ChooseMode::List yields a candidate list, so callers must pass Auto or Interactive here.
  throw std::logic_error("a candidate list came back outside the list mode");
}

// `recordings` may be null, when there is nothing to compare the candidates with. A list of
// candidates is settled by `mode`; a release that identification settled itself is accepted in any
// mode.
std::expected<ChooseOutcome, ErrorChain> choose_release(const DiscogsClient& client, const ReleaseQuery& query,
                                                        const core::audio::AnalyzedRecordings* recordings,
                                                        ChooseMode mode) {
  SearchProgress sink;
  auto outcome = core::identify_release(client, query, recordings, sink);
  if (!outcome) return std::unexpected(identify_error(outcome.error()));

  if (auto* found = std::get_if<core::IdentifyOutcome::Found>(&outcome->value)) {
    using How = core::HowFound::Kind;
    // Each way of finding a release is announced, except a reference, which the user named.
    switch (found->how.kind) {
      case How::ByReference:
        break;
      case How::FromSavedCuts: {
        // Prefers the path worked out from the first recording; without recordings, only the name
        // that came with the result is available.
        const std::string sidecar =
            recordings != nullptr && !recordings->paths.empty()
                ? core::terminal_path(core::saved_cuts_path(recordings->paths.front()))
                : core::terminal_text(core::mark_control_characters(found->how.saved_cuts_name));
        print_err(fmt::format("Using Discogs release {}, from the saved cuts in {}.\n", found->release.discogs_id,
                              sidecar));
        break;
      }
      case How::OnlyMatch:
        print_err(fmt::format("One release matches: {}\n", release_heading(found->release)));
        break;
      case How::TextWasReference:
        print_err(fmt::format("Nothing matches the search; using Discogs release {}.\n", found->release.discogs_id));
        break;
    }
    // Reached in List mode too, so its callers must handle Chosen as well as Candidates.
    return ChooseOutcome{ChooseOutcome::Chosen{std::move(found->release)}};
  }

  auto& list = std::get<core::IdentifyOutcome::Candidates>(outcome->value);
  switch (mode) {
    case ChooseMode::List:
      return ChooseOutcome{ChooseOutcome::Candidates{std::move(list.candidates)}};
    case ChooseMode::Auto: {
      // Identification decides whether the best candidate is clear enough. The test for an empty
      // list also protects the front() call below.
      if (!list.auto_accept || list.candidates.empty()) {
        return std::unexpected(listing_error(
            "no candidate matches clearly enough for --auto. Pick one and pass it with --release:", list.candidates));
      }
      auto release = release_of_candidate(list.releases, client, list.candidates.front().id);
      if (!release) return std::unexpected(release.error());
      print_err(fmt::format("Best match: {}\n", release_heading(*release)));
      return ChooseOutcome{ChooseOutcome::Chosen{std::move(*release)}};
    }
    case ChooseMode::Interactive: {
      // Tested before the terminal is opened, so a script gets the candidates as text in the error
      // instead of a picker it can't answer.
      if (!stdin_and_stdout_are_terminals()) {
        return std::unexpected(listing_error(
            "several releases match; pick one in an interactive terminal, or pass it with --release:",
            list.candidates));
      }
      // The returned text is a reason that completes the sentence "the release picker is …".
      if (const std::optional<std::string_view> missing = review::full_screen_unavailable()) {
        return std::unexpected(listing_error(
            fmt::format("several releases match, and the release picker is {}; pass one with --release:", *missing),
            list.candidates));
      }
      PickerState state{list.candidates, 0};
      auto picked = pick_on_terminal(state);
      if (!picked) return std::unexpected(picked.error());
      // There are two layers: the outer result tells an error from an answer, the inner optional a
      // pick from a cancel. Only after both tests is **picked an index into state.candidates.
      if (!*picked) return ChooseOutcome{ChooseOutcome::Cancelled{}};
      auto release = release_of_candidate(list.releases, client, state.candidates[**picked].id);
      if (!release) return std::unexpected(release.error());
      print_err(fmt::format("Using {}\n", release_heading(*release)));
      return ChooseOutcome{ChooseOutcome::Chosen{std::move(*release)}};
    }
  }
  throw std::logic_error("unknown choose mode");
}

// Row 0 holds the title, row 1 stays blank, the list starts at row 2, and the last two rows hold
// the attribution with the selected link and the key help. A height of 24 leaves 20 rows for
// candidates, 2 to 21.
void draw_picker(review::Frame& frame, const PickerState& state) {
  const int h = frame.height();
  const int w = frame.width();
  frame.clear(0, 0, w, h);
  // Besides having no room for the layout, a height under 4 would make h - 4 negative, and the
  // cast below would turn it into a huge count.
  if (h < 4) return;
  const review::Style plain;
  review::Style reversed;
  reversed.reversed = true;

  frame.put(0, 0, "Several Discogs releases match. Pick the pressing you recorded:", plain);
  const auto visible = static_cast<std::size_t>(h - 4);
  // Scrolls just far enough to keep the selection visible. With 20 rows, selections 0 to 19 start
  // at candidate 0, while selection 25 gives 26 - 20 = 6 and sits on the bottom row. Adding 1
  // before subtracting keeps the unsigned result from going below zero.
  const std::size_t first = state.selected + 1 < visible ? 0 : state.selected + 1 - visible;
  for (std::size_t row = 0; row < visible && first + row < state.candidates.size(); ++row) {
    const std::size_t i = first + row;
    const Candidate& c = state.candidates[i];
    std::string match = core::describe_match(c.match);
    // Counts code points, not bytes, so that text outside ASCII pads to the same column. A text of
    // 12 gets 6 spaces; one longer than 18 is kept whole and pushes the rest to the right.
    const std::size_t n = core::code_point_count(match);
    if (n < 18) match.append(18 - n, ' ');
    const bool selected = i == state.selected;
    const std::string text =
        fmt::format("{} {} {}", selected ? "\u203a" : " ", match, core::discogs::candidate_line(c));
    const int y = 2 + static_cast<int>(row);
    frame.put(0, y, text, selected ? reversed : plain);
    // Extends the highlight over the full width, past the end of the text.
    if (selected) frame.set_style(0, y, w, reversed);
  }
  // False for an empty list, where there is no selected candidate to take a link from.
  if (state.selected < state.candidates.size()) {
    frame.put(0, h - 2, fmt::format("{} {}", kAttribution, state.candidates[state.selected].url), plain);
  }
  frame.put(0, h - 1, "\u2191\u2193 move  \u23ce pick  q cancel", plain);
}

// Reports the start of a search and ignores other kinds of event.
void print_search_progress(const core::ProgressEvent& event) {
  if (const auto* search = std::get_if<core::SearchStarted>(&event)) {
    print_err(fmt::format("Searching Discogs for {}\u2026\n", core::terminal_text(search->query)));
  }
}

namespace detail {

// Applies one key to the state and says what should follow. It does no drawing or waiting, so
// run_picker holds all the terminal work.
PickerStep picker_key(PickerState& state, const review::KeyEvent& key) {
  using review::KeyCode;
  // An empty list gives 0, because size() - 1 would wrap around; Down and End then leave the
  // selection at 0.
  const std::size_t last = state.candidates.empty() ? 0 : state.candidates.size() - 1;
  switch (key.code) {
    case KeyCode::Up:
      if (state.selected > 0) --state.selected;
      return PickerStep::Stay;
    case KeyCode::Down:
      if (state.selected < last) ++state.selected;
      return PickerStep::Stay;
    case KeyCode::Home:
      state.selected = 0;
      return PickerStep::Stay;
    case KeyCode::End:
      state.selected = last;
      return PickerStep::Stay;
    case KeyCode::Enter:
      // Enter on an empty list does nothing, since a Pick result promises that `selected` is an
      // index to a candidate.
      return state.candidates.empty() ? PickerStep::Stay : PickerStep::Pick;
    case KeyCode::Esc:
      return PickerStep::Cancel;
    case KeyCode::Char:
      if (key.ch == U'q') return PickerStep::Cancel;
      // Ctrl+C is handled here as a key event and leaves through the normal cancel path, so the
      // terminal is restored as usual.
      if (key.ch == U'c' && key.control) return PickerStep::Cancel;
      return PickerStep::Stay;
    // Listed one by one instead of under a default, so a compiler that warns about unhandled
    // enumerators points here when a key code is added.
    case KeyCode::Tab:
    case KeyCode::BackTab:
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::PageUp:
    case KeyCode::PageDown:
    case KeyCode::Backspace:
    case KeyCode::Delete:
    case KeyCode::Insert:
    case KeyCode::Function:
    case KeyCode::Other:
      return PickerStep::Stay;
  }
  return PickerStep::Stay;
}

std::expected<std::optional<std::size_t>, std::string> run_picker(review::Terminal& terminal, PickerState& state) {
  for (;;) {
    // The size is read anew for each drawing, so the layout follows a resized window.
    const review::Size size = terminal.size();
    // Negative sizes are raised to 0, which draw_picker handles through its check for small
    // heights.
    review::Frame frame(std::max(size.width, 0), std::max(size.height, 0));
    draw_picker(frame, state);
    if (auto drawn = terminal.draw(frame); !drawn) return std::unexpected(drawn.error());
    // No time limit: wait again whenever the long wait ends without an event.
    std::optional<review::Event> event;
    while (!event) {
      auto polled = terminal.poll_event(std::chrono::hours(1));
      if (!polled) return std::unexpected(polled.error());
      event = *polled;
    }
    // Key releases are skipped so that one press doesn't act twice on a terminal that reports
    // both. Other events also go back to the top, which redraws the screen.
    if (event->type != review::Event::Type::Key || event->key.kind == review::KeyKind::Release) continue;
    switch (picker_key(state, event->key)) {
      case PickerStep::Stay:
        // Leaves the switch, not the loop: the next turn draws the moved selection.
        break;
      case PickerStep::Pick:
        return std::optional<std::size_t>(state.selected);
      case PickerStep::Cancel:
        // The empty optional reports a cancel, kept apart from the error value used for terminal
        // failures.
        return std::optional<std::size_t>();
    }
  }
}

}  // namespace detail

}  // namespace varnalo::cli

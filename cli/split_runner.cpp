// The split runner, one step after the other on the main thread.
#include "cli/split_runner.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/choose.h"
#include "cli/render.h"
#include "cli/retry_lines.h"
#include "cli/review/terminal.h"
#include "cli/review/ui.h"
#include "cli/standard_streams.h"
#include "core/analyze.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/discogs/cover.h"
#include "core/discogs/setup.h"
#include "core/export/plan.h"
#include "core/export/run.h"
#include "core/review.h"
#include "core/review/resume.h"
#include "core/review/session.h"
#include "core/saved_cuts.h"
#include "core/template.h"
#include "player/player.h"

namespace varnalo::cli {
namespace {

namespace fs = std::filesystem;

// Takes a split from its first checks to its exit code. run_split first refuses what it can
// without any work, then finds the release and recordings, analyses them and looks for saved cuts.
// With --auto the resumed or fresh report goes straight on; otherwise review_cuts runs the screen
// and gives back either the report to write or the exit code of a run that ends there. The cover
// comes next, as the last use of the Discogs client, then the export, whose summary and report
// decide the exit code.
constexpr std::string_view kDefaultTemplate = "{albumartist}/{year} - {album}/{discprefix}{track} {title}.{ext}";

// true_peak and to_24_bit are set only together with normalize, so the export never gets one of
// them alone.
struct Normalisation {
  bool normalize = false;
  bool true_peak = false;
  bool to_24_bit = false;
};

Normalisation normalisation(const SplitArgs& args, const core::Config& config) {
  Normalisation n;
  // --no-normalize wins over both the option and the setting. With the normalize and true-peak
  // settings on, it turns all three fields off without an error, because run_split complains only
  // about the options.
  n.normalize = !args.no_normalize && (args.normalize || config.normalize.value_or(false));
  n.true_peak = n.normalize && (args.true_peak || config.true_peak.value_or(false));
  n.to_24_bit = n.normalize && (args.to_24_bit || config.to_24_bit.value_or(false));
  return n;
}

// The folder of the first recording, made absolute against the current folder.
fs::path first_recording_folder(const fs::path& first) {
  std::error_code ec;
  fs::path full = fs::absolute(first, ec);
  // The error code keeps absolute() from throwing; if it fails, the path is used as it was given.
  // Run in /music, side.wav becomes /music/side.wav and the folder is /music.
  if (ec) full = first;
  return full.has_parent_path() ? full.parent_path() : full;
}

bool output_is_flac(const SplitArgs& args, const core::Config& config) {
  // --flac is looked at before --wav, and both before the setting. With none of them the output is
  // FLAC.
  if (args.flac) return true;
  if (args.wav) return false;
  if (config.format) return *config.format == core::OutputFormat::Flac;
  return true;
}

// Says the export has begun once nothing refuses it before it writes.
class ExportLines final : public core::ProgressSink {
 public:
  void report(core::ProgressEvent event) override {
    if (const auto* begins = std::get_if<core::WritingBegins>(&event)) {
      print_stderr(fmt::format("Writing {} track(s)\u2026\n", begins->count));
    }
  }
  // The answer is the same each time, so an export can't be called off through this sink.
  bool cancelled() override { return false; }
};

// A side's moved start also flags its first track; that flag alone asks for no attention,
// so the first track counts only when its end boundary (the side's first cut) is flagged.
bool flagged_beyond_start(const core::SideReport& side, std::size_t i) {
  if (!side.tracks[i].flagged) return false;
  // A later track, or a first track on a side whose start isn't flagged, has its flag for a reason
  // of its own.
  if (i != 0 || !side.start_flagged) return true;
  // With no cuts there is no end boundary to flag, so the moved start is the only reason and the
  // answer is false.
  return !side.cuts.empty() && side.cuts.front().flagged;
}

// Gives 2 when a finished export still asks for attention: a flagged hidden track, a flagged side
// mapping, a track that flagged_beyond_start accepts, or a missing side. One of these is enough;
// without them it is 0.
int exit_code(const core::AnalysisReport& report, const core::export_::ExportSummary& summary) {
  for (const auto& t : summary.tracks) {
    if (t.hidden && t.flagged) return 2;
  }
  for (const core::SideReport& side : report.sides) {
    if (side.mapping_flagged) return 2;
    for (std::size_t i = 0; i < side.tracks.size(); ++i) {
      if (flagged_beyond_start(side, i)) return 2;
    }
  }
  return report.missing_sides > 0 ? 2 : 0;
}

// Tells what an export put back (so a listing of files in the way doesn't seem to blame
// the user for them) and what it leaves hidden, whether it failed or succeeded.
void print_left_behind(const core::export_::LeftBehind& left) {
  print_stderr(render_left_behind(left));
}

// What the review ended in: the report to write, or the exit code of a run that ends here.
using ReviewResult = std::expected<std::variant<core::AnalysisReport, int>, ErrorChain>;

ReviewResult review_cuts(const core::Release& release, const std::vector<fs::path>& recordings,
                         core::AnalysisReport fresh, const core::split::CutSettings& settings,
                         core::review::ResumeOutcome resume, const fs::path& sidecar) {
  namespace review = core::review;
  const std::string sidecar_text = core::terminal_path(sidecar);

  std::optional<std::string> note;
  if (auto* ignored = std::get_if<review::ResumeOutcome::Ignored>(&resume.value)) {
    // Done before the session exists, so no save of the new cuts can come first. If it fails, the
    // run ends without opening the screen; if it works, its note becomes the session's first
    // status.
    auto set_aside = review::set_aside_saved_cuts(sidecar, ignored->reason);
    if (!set_aside) {
      return std::unexpected(
          ErrorChain(set_aside.error().message()).context(fmt::format("setting aside {}", core::marked_path(sidecar))));
    }
    note = std::move(*set_aside);
  }

  // Resumed cuts replace the fresh analysis altogether. Whichever is used is moved from, so
  // neither resume nor fresh can be read after this.
  core::ReviewState state = [&] {
    if (auto* resumed = std::get_if<review::ResumeOutcome::Resumed>(&resume.value)) return std::move(resumed->review);
    return core::review_from_analysis(std::move(fresh), settings);
  }();

  // The saver and, below, the peak provider are made from state, so both must come before state is
  // moved into the session.
  auto saver = review::make_cut_saver(release.discogs_id, recordings, state);
  if (!saver) return std::unexpected(ErrorChain(saver.error().message()).context("reading the recordings"));
  std::unique_ptr<player::Player> player = player::start_player(recordings);
  std::unique_ptr<review::PeakProvider> peaks = review::make_peak_provider(recordings, state.report.files);

  // Declared outside the block so that the outcome outlives the session.
  std::optional<review::SessionOutcome> outcome;
  {
    review::ReviewSession session = review::create_review_session(std::move(state), release.discogs_id,
                                                                   std::move(player), std::move(*saver),
                                                                   std::move(peaks));
    session.status = std::move(note);
    auto ran = cli::review::run_review_screen(session);
    if (!ran) return std::unexpected(ErrorChain(ran.error().message()).context("running review"));
    outcome = std::move(*ran);
  }  // the session, and with it the player thread, ends here

  // Only Write with a report goes on to the export. Everything else ends in one of the messages
  // below and exit code 0.
  if (outcome->kind == review::SessionOutcome::Kind::Write && outcome->report) return std::move(*outcome->report);
  // Asked before looking for the file: an earlier save may have left one, and the next message
  // would then claim that the latest edits are kept.
  if (outcome->save_error) {
    print_stderr(fmt::format("Nothing written. The edited cuts could not be saved in {}: {}\n", sidecar_text,
                             core::terminal_text(*outcome->save_error)));
  } else if (std::error_code ec; fs::is_regular_file(sidecar, ec)) {
    print_stderr(fmt::format("Nothing written. Edited cuts are kept in {}.\n", sidecar_text));
  } else {
    // Quit before any edit was saved, or after --fresh set the old file aside.
    print_stderr("Nothing written.\n");
  }
  return 0;
}

}  // namespace

RunResult run_split(const SplitArgs& args, const core::Config& config, const core::ConfigPaths& paths) {
  // Both before any work: without a terminal as on every platform, then on one that can't
  // show the review screen.
  if (!args.auto_) {
    // Both are needed: piped input or redirected output alone is enough to refuse the review.
    if (!(is_terminal(StandardStream::Input) && is_terminal(StandardStream::Output))) {
      return std::unexpected(ErrorChain(
          "review needs an interactive terminal; run split in one, or add --auto to use the automatic cuts without "
          "review"));
    }
    if (const std::optional<std::string_view> missing = cli::review::full_screen_unavailable()) {
      return std::unexpected(ErrorChain(
          fmt::format("the review screen is {}; add --auto to use the automatic cuts without review", *missing)));
    }
  }

  const Normalisation norm = normalisation(args, config);
  // Looks at the final result, so --true-peak passes when the normalize setting is on, but is
  // refused beside --no-normalize. When both options are given, the message names only
  // --true-peak.
  if (!norm.normalize && (args.true_peak || args.to_24_bit)) {
    return report_usage_error(fmt::format("{} needs --normalize (or the normalize setting on)",
                                          args.true_peak ? "--true-peak" : "--to-24-bit"));
  }

  // Parsed before the client is opened and the recordings are analysed, so a mistake in the
  // template doesn't surface only after that work.
  auto output_template = core::parse_template(config.output_template.value_or(std::string(kDefaultTemplate)));
  if (!output_template) {
    return std::unexpected(ErrorChain(core::format_template_error(output_template.error()))
                               .context(fmt::format("output-template in {}", core::marked_path(paths.config_file))));
  }

  // Held in an optional so that reset() can end the client before the export, not at the end of
  // the function.
  std::optional<core::discogs::OpenedClient> opened =
      core::discogs::open_discogs_client(config, paths, args.run.no_cache, print_retry_waits());
  print_no_token_note(opened->has_token);

  // The client is taken through `opened` only: no name of it outlives the reset below.
  auto input = resolve_run_input(args.run, opened->client, args.auto_ ? ChooseMode::Auto : ChooseMode::Interactive);
  if (!input) return std::unexpected(input.error());
  auto* ready = std::get_if<RunInput::Ready>(&input->value);
  if (ready == nullptr) {
    print_stderr("Cancelled; nothing written.\n");
    return 1;
  }
  // This reference and recordings below point into input, which must stay alive and unmoved until
  // the function returns.
  const core::Release& release = ready->release;

  const core::AnalyzeOptions options = analyze_options(args.run, config);
  auto fresh = core::analyze_release(ready->recordings, release, options);
  if (!fresh) return std::unexpected(fresh.error().chain());

  const std::vector<fs::path>& recordings = ready->recordings.paths;
  // The calls to front() below need at least one recording.
  if (recordings.empty()) return std::unexpected(ErrorChain("no recordings given"));
  core::take_over_legacy_saved_cuts(recordings.front());
  const fs::path sidecar = core::saved_cuts_path(recordings.front());
  const std::string sidecar_text = core::terminal_path(sidecar);

  core::review::ResumeOutcome resume = core::review::resume_saved_cuts(
      sidecar, release.discogs_id, recordings, *fresh, options.cut_settings, args.fresh);
  if (std::holds_alternative<core::review::ResumeOutcome::Resumed>(resume.value)) {
    print_stderr(fmt::format("Using the saved cuts in {}.\n", sidecar_text));
  } else if (auto* ignored = std::get_if<core::review::ResumeOutcome::Ignored>(&resume.value); ignored && !ignored->fresh) {
    // Skipped when ignored->fresh is set, since leaving the saved cuts out is then what --fresh
    // asked for.
    print_stderr(fmt::format("warning: ignoring the saved cuts in {}: {}\n", sidecar_text,
                             core::terminal_text(ignored->reason)));
  }

  core::AnalysisReport report;
  if (args.auto_) {
    // Cuts corrected in an earlier review are used here too, so a side can be reviewed once and
    // written later with --auto. Saved cuts that were ignored are not set aside on this path; only
    // review_cuts does that.
    if (auto* resumed = std::get_if<core::review::ResumeOutcome::Resumed>(&resume.value)) {
      report = std::move(resumed->report);
    } else {
      report = std::move(*fresh);
    }
  } else {
    // fresh and resume are moved from here and must not be read again. An int in the answer means
    // that the run ended in the review, with nothing to export.
    auto reviewed = review_cuts(release, recordings, std::move(*fresh), options.cut_settings, std::move(resume), sidecar);
    if (!reviewed) return std::unexpected(reviewed.error());
    if (auto* code = std::get_if<int>(&*reviewed)) return *code;
    report = std::get<core::AnalysisReport>(std::move(*reviewed));
  }

  // A failed fetch doesn't stop the split: the tracks are written without a cover, and the reason
  // is kept in cover_problem for the summary.
  auto cover = core::discogs::fetch_cover_art(opened->client, release);
  // Discogs is done with: its connections close rather than stay open through the export.
  opened.reset();
  std::optional<std::string> cover_problem;
  core::export_::ExportOptions export_options;
  if (cover) {
    export_options.cover = std::move(*cover);
  } else {
    cover_problem = cover.error();
  }
  // --out comes before the output_dir setting, and the first recording's folder is used when
  // neither is given.
  if (args.out) {
    export_options.output_dir = *args.out;
  } else if (config.output_dir) {
    export_options.output_dir = *config.output_dir;
  } else {
    export_options.output_dir = first_recording_folder(recordings.front());
  }
  export_options.template_ = std::move(*output_template);
  export_options.flac = output_is_flac(args, config);
  export_options.normalize = norm.normalize;
  export_options.true_peak = norm.true_peak;
  export_options.to_24_bit = norm.to_24_bit;
  export_options.overwrite = args.overwrite;
  ExportLines lines;
  auto summary = core::export_::export_tracks_with_progress(report, release, export_options, lines);
  if (!summary) {
    print_left_behind(summary.error().left);
    // The paths are listed only for this kind of failure; the error chain is returned for each
    // kind.
    if (summary.error().kind == core::export_::ExportError::Kind::Exists) {
      print_stderr(render_files_in_the_way(summary.error().paths));
    }
    return std::unexpected(summary.error().chain());
  }
  print_left_behind(summary->left);

  // The summary is the one text this runner sends to standard output itself; its notes and
  // warnings go to standard error.
  print_stdout(render_split_summary(release, report, *summary, export_options.flac, cover_problem));
  return exit_code(report, *summary);
}

}  // namespace varnalo::cli

// The identify and analyze runners.
#include "cli/run_commands.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/choose.h"
#include "cli/fatal.h"
#include "cli/onboard.h"
#include "cli/render.h"
#include "cli/retry_lines.h"
#include "core/audio/recordings.h"
#include "core/discogs/error.h"
#include "core/discogs/setup.h"
#include "core/layout.h"
#include "core/release_ref.h"

namespace varnalo::cli {
namespace {

using core::discogs::ReleaseQuery;

// The document's text block by block, never joined into a second copy, and its line break.
void print_json_document(const PrettyJsonWriter& document) {
  for (const std::string& block : document.blocks()) print_stdout(block);
  print_stdout("\n");
}

}  // namespace

void print_stderr(std::string_view text) { write_stream(stderr, text); }

void print_stdout(std::string_view text) { write_stream(stdout, text); }

void print_no_token_note(bool has_token) {
  if (has_token || onboarding_shown()) return;
  print_stderr(fmt::format(
      "note: no Discogs token set; using the slower anonymous rate limit.\n"
      "      Create one at {} and run\n"
      "      `varnalo config set discogs-token <token>`\n"
      "\n",
      core::discogs::kDeveloperSettingsUrl));
}

core::AnalyzeOptions analyze_options(const RunArgs& args, const core::Config& config) {
  core::AnalyzeOptions options;
  // value_or asks whether a value is present, not whether it is zero: an option given as 0 beats a
  // setting of 5, and with neither the window is 10.0. The two numbers below fall back in the same
  // way.
  options.cut_settings.snap_window = args.snap_window.value_or(config.snap_window_secs.value_or(10.0));
  options.cut_settings.min_confidence = args.min_confidence.value_or(config.min_confidence.value_or(0.3));
  options.cut_settings.cut_lead = args.cut_lead.value_or(config.cut_lead_secs.value_or(0.0));
  options.trim = !args.no_trim;
  return options;
}

ReleaseSummary release_summary(const core::Release& release) {
  ReleaseSummary s;
  s.id = release.discogs_id;
  s.artist = release.artist;
  s.title = release.title;
  s.year = release.year;
  s.country = release.country;
  // front() on an empty list is undefined, so a release without labels keeps the catno it was
  // built with. Of several labels only the first one counts.
  if (!release.labels.empty()) s.catno = release.labels.front().catno;
  s.url = core::release_page_url(release.discogs_id);
  return s;
}

RunResult run_identify(const IdentifyArgs& args, const core::Config& config, const core::ConfigPaths& paths) {
  auto query = release_query_from_args(args.release);
  if (!query) return std::unexpected(query.error());
  // Files without a query are enough to go on with, as choose_release also takes the analysed
  // recordings. Having neither is refused here, before the client is opened.
  if (query->kind == ReleaseQuery::Kind::Nothing && args.files.empty()) {
    return std::unexpected(ErrorChain("name the release with --release, --search, --barcode or --catno"));
  }

  auto opened = core::discogs::open_discogs_client(config, paths, args.no_cache, print_retry_waits());
  print_no_token_note(opened.has_token);

  std::optional<core::audio::AnalyzedRecordings> recordings;
  // A reference already names its release, so files given beside it are not read and
  // choose_release gets a null pointer for the recordings.
  if (!args.files.empty() && query->kind != ReleaseQuery::Kind::Reference) {
    auto analysed = read_recordings(args.files, "Reading");
    if (!analysed) return std::unexpected(analysed.error());
    recordings = std::move(*analysed);
  }

  // The pointer borrows from the local optional, so recordings must stay in place until the choice
  // is made. In List mode the answer is either one release or the candidates, and both end in exit
  // code 0 below.
  auto chosen = choose_release(opened.client, *query, recordings ? &*recordings : nullptr, ChooseMode::List);
  if (!chosen) return std::unexpected(chosen.error());

  if (auto* c = std::get_if<ChooseOutcome::Chosen>(&chosen->value)) {
    const core::Layout layout = core::build_layout(c->release);
    if (args.json) {
      print_json_document(release_document_json(c->release, layout));
    } else {
      print_stdout(render_release(c->release, layout));
    }
    return 0;
  }
  if (auto* list = std::get_if<ChooseOutcome::Candidates>(&chosen->value)) {
    if (args.json) {
      print_json_document(candidates_document_json(list->candidates));
    } else {
      print_stdout(fmt::format("{} releases match:\n{}\nPass one with --release to use it.\n\n{}\n",
                               list->candidates.size(), render_candidates(list->candidates), kAttribution));
    }
    return 0;
  }
  // Neither of the two answers above came back. That counts as a programming error, so it throws
  // instead of turning into an exit code or an error line.
  throw std::logic_error("the candidate list was cancelled");
}

RunResult run_analyze(const AnalyzeArgs& args, const core::Config& config, const core::ConfigPaths& paths) {
  auto opened = core::discogs::open_discogs_client(config, paths, args.run.no_cache, print_retry_waits());
  print_no_token_note(opened.has_token);

  auto input = resolve_run_input(args.run, opened.client, ChooseMode::Interactive);
  if (!input) return std::unexpected(input.error());
  auto* ready = std::get_if<RunInput::Ready>(&input->value);
  // An answer other than Ready is taken as a cancelled picker. It is told on standard error and
  // ends in 1, not in an ErrorChain, so no error line follows and nothing goes to standard output.
  if (ready == nullptr) {
    print_stderr("Cancelled; nothing written.\n");
    return 1;
  }

  auto report = core::analyze_release(ready->recordings, ready->release, analyze_options(args.run, config));
  if (!report) return std::unexpected(report.error().chain());

  // The text form is printed and done here; only the JSON form can still fail after the analysis.
  if (!args.json) {
    print_stdout(render_analysis(ready->release, *report));
    return 0;
  }
  // The whole document first: a failure leaves standard output empty.
  PrettyJsonWriter writer;
  writer.begin_object();
  writer.key("attribution");
  writer.string(kAttribution);
  writer.key("release");
  write_release_summary_json(release_summary(ready->release), writer);
  // Called inside the open object without a key of its own, so the report's members stand beside
  // attribution and release. It must therefore come before end_object.
  if (auto written = write_report_json(*report, writer); !written) {
    return std::unexpected(ErrorChain(written.error().message()));
  }
  writer.end_object();
  print_json_document(writer);
  return 0;
}

}  // namespace varnalo::cli

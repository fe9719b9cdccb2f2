// The identify and analyze runners, and the pieces that split shares with them: the
// no-token note and the cut settings from options, settings and defaults.
#pragma once

#include <expected>

#include "cli/args.h"
#include "cli/json_out.h"
#include "core/analyze.h"
#include "core/base/error.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/release.h"

namespace varnalo::cli {

// What a runner ends in: an exit code, or the error for the error line.
using RunResult = std::expected<int, ErrorChain>;

// Shows one release, or lists the candidates; exit code 0.
RunResult run_identify(const IdentifyArgs& args, const core::Config& config, const core::ConfigPaths& paths);

// Prints the analysis of the recordings; exit code 0, or 1 after a cancelled picker.
RunResult run_analyze(const AnalyzeArgs& args, const core::Config& config, const core::ConfigPaths& paths);

// The short release record of analyze --json.
ReleaseSummary release_summary(const core::Release& release);

// Each number from its option, else its setting, else the default; trimming unless --no-trim.
core::AnalyzeOptions analyze_options(const RunArgs& args, const core::Config& config);

// The four lines on standard error about the slower anonymous rate, when the client has
// no token and the first-run prompt did not run in this process.
void print_no_token_note(bool has_token);

// Writes text to standard error (or output) at once, unchanged.
void print_stderr(std::string_view text);
void print_stdout(std::string_view text);

}  // namespace varnalo::cli

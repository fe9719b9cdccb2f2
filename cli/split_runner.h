// The split runner: from the recordings through the review (or --auto) to written,
// verified track files, their summary and the exit code.
#pragma once

#include "cli/args.h"
#include "cli/run_commands.h"
#include "core/config.h"
#include "core/paths.h"

namespace varnalo::cli {

// Exit code 0, 1 after a cancelled picker, or 2 when a written track or a side's recording
// is flagged or sides are missing (also after the usage error of the normalisation options).
RunResult run_split(const SplitArgs& args, const core::Config& config, const core::ConfigPaths& paths);

}  // namespace varnalo::cli

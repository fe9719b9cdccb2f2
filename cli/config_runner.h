// The config command: set, get, unset and show against the loaded settings.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>

#include "cli/args.h"
#include "core/base/error.h"
#include "core/config.h"

namespace varnalo::cli {

// Prints its results on `out`. The path action is served by the entry point; handing it
// here is a broken invariant.
std::expected<void, ErrorChain> run_config(const ConfigCommand& action, core::Config config,
                                           const std::filesystem::path& config_file,
                                           std::FILE* out = stdout);

// The token as config show prints it: "****" and, past 8 characters, the last 4.
std::string masked_token(std::string_view token);

}  // namespace varnalo::cli

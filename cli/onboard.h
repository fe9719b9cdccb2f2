// The first-run prompt that asks once for a Discogs personal access token.
#pragma once

#include <iosfwd>

#include "cli/state.h"
#include "core/config.h"
#include "core/paths.h"

namespace varnalo::cli {

// True once the prompt has run in this process; the runners then leave out their
// no-token note.
bool onboarding_shown();

// Unless the prompt was shown before or a token is known, explains how to get a token,
// reads one line and stores a pasted token in `config` and config.toml; then records in
// `state` and state.toml that it asked. Never fails: problems end in a message or are
// ignored. The streams default to standard input and standard error.
void onboard_token(State& state, core::Config& config, const core::ConfigPaths& paths);
void onboard_token(State& state, core::Config& config, const core::ConfigPaths& paths, std::istream& in,
                   std::ostream& err);

namespace detail {
void reset_onboarding_shown();  // for tests
}

}  // namespace varnalo::cli

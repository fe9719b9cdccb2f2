// The first-run token prompt.
#include "cli/onboard.h"

#include <atomic>
#include <iostream>
#include <string>

#include "cli/token_input.h"
#include "core/base/text.h"
#include "core/release_ref.h"
#include "core/settings.h"

namespace varnalo::cli {
namespace {

// Asks for a Discogs token at most once and remembers that it asked. The prompt is skipped if the
// saved state says it was shown or a token is already known; otherwise one line is read, and a
// token in it is put into the configuration and saved. This flag covers the running process, while
// the state file carries the same fact to later runs.
std::atomic<bool> shown{false};

void welcome(std::ostream& err) {
  err << "Welcome to Varnalo!\n"
         "\n"
         "Varnalo looks up your records on Discogs, the music database. For that it needs a\n"
         "Discogs personal access token: a free code that lets Varnalo use your account.\n"
         "\n"
      << "  1. Sign in at " << core::kDiscogsSiteUrl << " (an account is free).\n"
      << "  2. Open " << core::kDiscogsSiteUrl << "/settings/developers\n"
      << "  3. Click \"Generate new token\" and copy the token it shows.\n"
         "\n"
         "Paste the token here and press Enter, or just press Enter to skip for now: ";
  // The prompt ends without a newline, so it is pushed out before the program waits for input.
  err.flush();
  err.clear();  // a failed flush is of no consequence
}

}  // namespace

bool onboarding_shown() { return shown.load(); }

void detail::reset_onboarding_shown() { shown.store(false); }

void onboard_token(State& state, core::Config& config, const core::ConfigPaths& paths) {
  onboard_token(state, config, paths, token_input(), std::cerr);
}

void onboard_token(State& state, core::Config& config, const core::ConfigPaths& paths, std::istream& in,
                   std::ostream& err) {
  if (state.token_help_shown) return;
  if (core::discogs_token(config)) return;

  welcome(err);
  std::string answer;
  std::getline(in, answer);  // end of input or a failed read leaves what was read so far
  // The token is a view into `answer`, which must stay unchanged until the token is stored. A line
  // of blanks trims to nothing and counts as skipping.
  const std::string_view token = core::trim(answer);

  if (!token.empty()) {
    // The run keeps the token even when saving fails.
    auto stored = core::set_setting(config, "discogs-token", token);
    // Saving is tried only if the setting was accepted, so the message below reports whichever
    // step failed.
    if (stored) stored = core::save_config(config, paths.config_file);
    if (stored) {
      err << "Saved. You won't need to do this again.\n\n";
    } else {
      err << "Could not save the token: " << stored.error().message() << "\n\n";
    }
  } else {
    err << "\nSkipped. You can add it any time with:\n  varnalo config set discogs-token <token>\n\n";
  }

  // Reached after a saved, failed or skipped token alike, so declining also counts as having been
  // asked.
  shown.store(true);
  state.token_help_shown = true;
  (void)save_state(state, paths.config_file);
}

}  // namespace varnalo::cli

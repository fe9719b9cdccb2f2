// The config command: set, get, unset and show against the loaded settings.
#include "cli/config_runner.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/fatal.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/paths.h"
#include "core/settings.h"

namespace varnalo::cli {
namespace {

// Carries out a config command on its own copy of the settings and writes the answer to `out`.
// run_config visits the action's variant with Overloaded, which joins one lambda per alternative
// into a single visitor. Set and Unset change the copy, save it and report only once the save has
// worked; Get and Show just read. Failed settings calls come back as an ErrorChain, while a key
// without a default text or a Path action throws std::logic_error. Show collects its whole text
// first, so an error leaves no half-printed table.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

void put(std::FILE* out, std::string_view text) { write_stream(out, text); }

// What config show prints for an unset key.
std::string unset_text(std::string_view key, const core::Config& config) {
  // The mark tells a default from a stored value, since both stand in the same column of show.
  const auto dflt = [](std::string_view text) { return fmt::format("{} (default)", text); };
  if (key == "discogs-token") return "(not set)";
  if (key == "output-template") return dflt(core::default_output_template);
  if (key == "output-dir") return "next to the recording (default)";
  if (key == "format") return dflt(core::output_format_text(core::default_format));
  if (key == "normalize" || key == "true-peak" || key == "to-24-bit") return "off (default)";
  if (key == "cache-ttl-hours") return dflt(std::to_string(core::default_cache_ttl_hours));
  if (key == "snap-window-secs") return dflt(core::number_text(core::default_snap_window_secs));
  if (key == "min-confidence") return dflt(core::number_text(core::default_min_confidence));
  if (key == "cut-lead-secs") return dflt(core::number_text(core::default_cut_lead_secs));
  if (key == "input-device") return "the system default (default)";
  if (key == "record-rate") return dflt(std::to_string(core::default_record_rate));
  if (key == "record-bits") return dflt(std::to_string(core::default_record_bits));
  if (key == "record-dir") {
    // The Music folder is looked up for this line only.
    const std::optional<std::filesystem::path> dir = core::effective_record_dir(config, core::music_folder());
    // There may be no folder to name, and then the row reads like that of an unset token.
    return dir ? dflt(core::display_path(*dir)) : "(not set)";
  }
  // Each key in config_keys that can be unset needs a branch above. A key added there but not here
  // makes show throw as soon as it has no value.
  throw std::logic_error(fmt::format("no default text for the setting '{}'", key));
}

// Makes one row per key, in the order of config_keys. The first key that cannot be read ends the
// whole listing with its error.
std::expected<std::string, ErrorChain> show(const core::Config& config) {
  std::string text;
  for (std::string_view key : core::config_keys) {
    const auto value = core::get_setting(config, key);
    if (!value) return std::unexpected(value.error().chain());
    std::string shown;
    // There are two layers to open: the outer one holds an error or a result, and the result is
    // empty when the key is not set. Only after both tests is `**value` the text itself.
    if (!*value) {
      shown = unset_text(key, config);
    } else if (key == "discogs-token") {
      shown = masked_token(**value);
    } else {
      shown = **value;
    }
    // A row for people: a value's control characters as markers (the rest terminal_text
    // replaces), so no value breaks its row or reaches the terminal as a command. get gives
    // the value as it is, for scripts.
    text += fmt::format("{:<16} {}\n", key, core::terminal_text(core::mark_control_characters(shown)));
  }
  // This note follows the rows so that the token shown above is not taken for the one in use.
  if (core::env_discogs_token()) {
    text += "\nVARNALO_DISCOGS_TOKEN is set and overrides discogs-token.\n";
  }
  return text;
}

}  // namespace

// Shows the last four characters of a token longer than eight, behind four asterisks whatever its
// length: `abcdefghij` gives `****ghij`. Eight or fewer, or none at all, give just `****`, so the
// part shown stays under half of the token.
std::string masked_token(std::string_view token) {
  // Characters are Unicode scalar values: count the bytes that start one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // In UTF-8 the bytes that continue a character have the form 10xxxxxx, which the mask turns
    // into 0x80. An `é` is 0xC3 0xA9, and only the 0xC3 is recorded.
    if ((static_cast<unsigned char>(token[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 8) return "****";
  // At least nine starts are recorded here, so the subtraction cannot wrap, and cutting at a start
  // keeps a character of several bytes whole.
  return "****" + std::string(token.substr(starts[starts.size() - 4]));
}

// The settings come by value, so when a save fails the change goes away with the copy and the
// caller's own object is not touched.
std::expected<void, ErrorChain> run_config(const ConfigCommand& action, core::Config config,
                                           const std::filesystem::path& config_file, std::FILE* out) {
  return std::visit(
      Overloaded{
          [&](const ConfigCommand::Set& a) -> std::expected<void, ErrorChain> {
            // The value is set before anything is saved, so one that set_setting refuses leaves
            // the function before the file is written.
            if (auto r = core::set_setting(config, a.key, a.value); !r) return std::unexpected(r.error().chain());
            if (auto r = core::save_config(config, config_file); !r) return std::unexpected(r.error().chain());
            put(out, fmt::format("Saved {}.\n", a.key));
            return {};
          },
          [&](const ConfigCommand::Unset& a) -> std::expected<void, ErrorChain> {
            if (auto r = core::unset_setting(config, a.key); !r) return std::unexpected(r.error().chain());
            if (auto r = core::save_config(config, config_file); !r) return std::unexpected(r.error().chain());
            put(out, fmt::format("Unset {}.\n", a.key));
            return {};
          },
          [&](const ConfigCommand::Get& a) -> std::expected<void, ErrorChain> {
            const auto value = core::get_setting(config, a.key);
            if (!value) return std::unexpected(value.error().chain());
            // For a script an unset key must differ from an empty value, so get fails here, where
            // show would print the default.
            if (!*value) return std::unexpected(ErrorChain(fmt::format("{} is not set", a.key)));
            put(out, **value + "\n");
            return {};
          },
          [&](const ConfigCommand::Show&) -> std::expected<void, ErrorChain> {
            const auto text = show(config);
            if (!text) return std::unexpected(text.error());
            put(out, *text);
            return {};
          },
          [&](const ConfigCommand::Path&) -> std::expected<void, ErrorChain> {
            // The caller has to deal with Path before it gets here. Reaching this line is a
            // mistake in the program and not in the user's input, hence a throw and not an
            // ErrorChain.
            throw std::logic_error("config path reached the config runner");
          },
      },
      action.action);
}

}  // namespace varnalo::cli

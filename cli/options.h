// The options shared by several commands: the release options, the run options of
// analyze and split, and the shells that completion scripts are made for.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.h"

namespace varnalo::cli {

// In the order of the help's list and the completion candidates.
enum class Shell { Bash, Elvish, Fish, Powershell, Zsh };

inline constexpr std::array<Shell, 5> all_shells = {Shell::Bash, Shell::Elvish, Shell::Fish,
                                                    Shell::Powershell, Shell::Zsh};

// "bash", "elvish", "fish", "powershell", "zsh": typed after `completions` and stored
// as completion-shell in state.toml.
std::string_view shell_name(Shell shell);

// Exact, case-sensitive: "Zsh" is no shell.
std::optional<Shell> shell_from_name(std::string_view name);

// The options that name the release; at most one of them is given. Texts are kept as typed.
struct ReleaseArgs {
  std::optional<std::string> release;
  std::optional<std::string> search;
  std::optional<std::string> barcode;
  std::optional<std::string> catno;
};

struct RunArgs {
  ReleaseArgs release;
  std::vector<std::filesystem::path> files;  // in command-line order
  bool no_cache = false;
  bool no_trim = false;
  std::optional<double> snap_window;     // seconds
  std::optional<double> min_confidence;  // 0 to 1
  std::optional<double> cut_lead;        // seconds
};

Command& augment_release_args(Command& command);
Command& augment_run_args(Command& command);

// Throw MatchError when the command was not built with the matching augment_*.
ReleaseArgs release_args_from_matches(const Matches& matches);
RunArgs run_args_from_matches(const Matches& matches);

// The value parsers of --snap-window, --min-confidence and --cut-lead: the number, or
// the reason the parser shows.
std::expected<double, std::string> parse_snap_window(std::string_view text);
std::expected<double, std::string> parse_min_confidence(std::string_view text);
std::expected<double, std::string> parse_cut_lead(std::string_view text);

// A decimal number: optional sign, digits with an optional point and exponent, or
// inf, infinity and nan in any letter case; nothing else around it.
std::optional<double> read_decimal_number(std::string_view text);

}  // namespace varnalo::cli

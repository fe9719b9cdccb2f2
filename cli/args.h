// The command-line grammar of varnalo and the records its parse result is read into.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar.h"
#include "cli/options.h"

namespace varnalo::cli {

struct ConfigCommand {
  struct Set {
    std::string key;  // one of the fifteen setting names
    std::string value;
  };
  struct Get {
    std::string key;
  };
  struct Unset {
    std::string key;
  };
  struct Show {};
  struct Path {};
  std::variant<Set, Get, Unset, Show, Path> action;
};

struct IdentifyArgs {
  ReleaseArgs release;
  std::vector<std::filesystem::path> files;  // may be empty
  bool json = false;
  bool no_cache = false;
};

struct AnalyzeArgs {
  RunArgs run;
  bool json = false;
};

struct SplitArgs {
  RunArgs run;
  bool auto_ = false;  // --auto
  bool fresh = false;
  bool flac = false;
  bool wav = false;
  bool normalize = false;
  bool no_normalize = false;
  bool true_peak = false;
  bool to_24_bit = false;
  std::optional<std::filesystem::path> out;
  bool overwrite = false;
};

enum class CompletionAction { Install, Uninstall };

// A shell or an action, never both; the parser refuses neither.
struct CompletionsArgs {
  std::optional<Shell> shell;
  std::optional<CompletionAction> action;
};

using Commands = std::variant<ConfigCommand, IdentifyArgs, AnalyzeArgs, SplitArgs, CompletionsArgs>;

struct Cli {
  Commands command;
};

// The whole grammar, built afresh on every call.
Command build_cli();

// Reads the parse result back into the records; a disagreement between the grammar and
// the reading is the message of the error.
std::expected<Cli, std::string> cli_from_matches(const Matches& matches);

// Parses the words after the program name: the Cli, or what the parser prints and the
// exit code it ends with.
std::expected<Cli, ParseExit> parse_cli(std::span<const std::string> args);

// A usage error raised by a runner after parsing: printed with the top-level usage on
// standard error; gives exit code 2.
int report_usage_error(std::string_view message);

}  // namespace varnalo::cli

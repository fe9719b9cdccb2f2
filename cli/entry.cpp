// The program's entry: parses the command line, starts up in a fixed order, dispatches
// to one runner and turns its result into the exit code.
#include "cli/entry.h"

#include <cstdio>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/completion.h"
#include "cli/config_runner.h"
#include "cli/fatal.h"
#include "cli/onboard.h"
#include "cli/run_commands.h"
#include "cli/split_runner.h"
#include "cli/standard_streams.h"
#include "cli/state.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/config.h"
#include "core/paths.h"

namespace varnalo::cli {
namespace {

RunResult run_config_command(const ConfigCommand& action, core::Config config,
                             const core::ConfigPaths& paths) {
  if (auto r = run_config(action, std::move(config), paths.config_file); !r) return std::unexpected(r.error());
  return 0;
}

std::filesystem::path full_path(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(p, ec);
  return ec ? p : full;
}

// Standard input is tested first; standard error only when it is a terminal.
bool is_interactive() { return is_terminal(StandardStream::Input) && is_terminal(StandardStream::Error); }

int finish(RunResult result) {
  if (!result) return print_error_line(result.error());
  return *result;
}

int run_completions(const CompletionsArgs& args, const core::ConfigPaths& paths) {
  if (!args.action) throw std::logic_error("completions reached its actions without one");
  std::expected<void, CompletionError> r;
  switch (*args.action) {
    case CompletionAction::Install:
      r = install_completion(paths);
      break;
    case CompletionAction::Uninstall:
      r = uninstall_completion(paths);
      break;
  }
  if (!r) return print_error_line(r.error().chain());
  return 0;
}

}  // namespace

int print_error_line(const ErrorChain& error) {
  std::fflush(stdout);
  // Outside text reaches the chain with its control characters marked, so a line feed left
  // is the program's own (a list of candidates or of files in the way, a settings fault's
  // line) and stays; DEL, C1 and bad UTF-8 are replaced.
  write_stream(stderr, "error: " + core::terminal_text(error.joined(), core::LineFeeds::Keep) + "\n");
  return 1;
}

int run_main(std::span<const std::string> args) {
  std::expected<Cli, ParseExit> parsed = parse_cli(args);
  if (!parsed) return print_parse_exit(parsed.error());
  Cli cli = std::move(*parsed);

  // A script on request touches no folder, file or setting.
  if (const auto* c = std::get_if<CompletionsArgs>(&cli.command); c != nullptr && c->shell) {
    print_stdout(completion_script_text(*c->shell));
    return 0;
  }

  const std::expected<core::ConfigPaths, core::ConfigError> paths = core::resolve_paths();
  if (!paths) return print_error_line(paths.error().chain());

  if (const auto* c = std::get_if<CompletionsArgs>(&cli.command)) return run_completions(*c, *paths);

  const bool interactive = is_interactive();
  State state = load_state(paths->config_file);
  std::expected<core::Config, core::ConfigError> config = core::load_config(paths->config_file);
  const auto* config_command = std::get_if<ConfigCommand>(&cli.command);
  if (config && config_command == nullptr && interactive) onboard_token(state, *config, *paths);
  refresh_completion_script(state, *paths);

  // config path works even when config.toml is damaged.
  if (config_command != nullptr && std::holds_alternative<ConfigCommand::Path>(config_command->action)) {
    print_stdout(fmt::format("config: {}\ncache:  {}\n", core::terminal_path(full_path(paths->config_file)),
                             core::terminal_path(full_path(paths->cache_dir))));
    return 0;
  }
  if (!config) return print_error_line(config.error().chain());

  return std::visit(
      [&](const auto& command) -> int {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, ConfigCommand>) {
          return finish(run_config_command(command, std::move(*config), *paths));
        } else if constexpr (std::is_same_v<T, IdentifyArgs>) {
          return finish(run_identify(command, *config, *paths));
        } else if constexpr (std::is_same_v<T, AnalyzeArgs>) {
          return finish(run_analyze(command, *config, *paths));
        } else if constexpr (std::is_same_v<T, SplitArgs>) {
          return finish(run_split(command, *config, *paths));
        } else {
          static_assert(std::is_same_v<T, CompletionsArgs>);
          throw std::logic_error("completions reached the runners");
        }
      },
      cli.command);
}

}  // namespace varnalo::cli

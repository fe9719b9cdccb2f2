// The command-line grammar of varnalo and the reading of its parse result.
#include "cli/args.h"

#include <utility>

#include <fmt/format.h>

#include "build_id.h"
#include "core/base/path_text.h"
#include "core/base/version.h"
#include "core/config.h"

namespace varnalo::cli {
namespace {

// build_cli puts this after the exit-status text at the end of the top-level help, with a blank
// line between the two.
constexpr std::string_view discogs_notice =
    "This application uses Discogs\u2019 API but is not affiliated with, sponsored or endorsed "
    "by Discogs. \u2018Discogs\u2019 is a trademark of Zink Media, LLC.";

// Status 2 covers two outcomes, so a script can't tell a usage error from a split that needs
// checking by the status alone.
constexpr std::string_view exit_status_help =
    "Exit status: 0 when done; 1 after an error (its error: line says which); 2 after a usage\n"
    "error, or when split wrote its tracks but some need checking (its summary lists them).";

// Shown as the after_long_help of `completions`. Neighbouring literals are joined, so the
// powershell entry prints as one line although it is broken in two here.
constexpr std::string_view completions_long_help =
    "Varnalo does not turn tab completion on by itself. To turn it on, load the script for\n"
    "your shell from the shell's startup file, then open a new terminal. To turn it off,\n"
    "remove that line by hand: `varnalo completions uninstall` removes only a tab completion\n"
    "recorded as installed, and says when none is. The lines to add:\n"
    "  bash        echo 'source <(varnalo completions bash)' >> ~/.bashrc\n"
    "  zsh         echo 'source <(varnalo completions zsh)' >> ~/.zshrc\n"
    "              (after compinit runs)\n"
    "  fish        varnalo completions fish > ~/.config/fish/completions/varnalo.fish\n"
    "  powershell  Add-Content $PROFILE 'varnalo completions powershell | Out-String | "
    "Invoke-Expression'\n"
    "  elvish      echo 'eval (varnalo completions elvish | slurp)' >> ~/.config/elvish/rc.elv";

// Gives a command with a name and a description only; callers add arguments to the result where an
// action takes some.
Command action(std::string name, std::string about) {
  Command c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

// The accepted words are copied from core::config_keys, so set, get and unset share one list and a
// new key needs no change here.
Arg key_arg() {
  std::vector<std::string> keys(core::config_keys.begin(), core::config_keys.end());
  return Arg::positional("key", "KEY", "").values(std::move(keys)).needed();
}

Command config_command() {
  // The setting names in this description are written by hand, unlike the list in key_arg, so a
  // new key has to be added here as well.
  Command set = action("set",
                       "Set a value (discogs-token, output-template, output-dir, format, normalize, "
                       "true-peak, to-24-bit, cache-ttl-hours, snap-window-secs, min-confidence, "
                       "cut-lead-secs; for the app's recording: input-device, record-rate, "
                       "record-bits, record-dir)");
  set.add(key_arg()).add(Arg::positional("value", "VALUE", "").needed());
  Command get = action("get", "Print a stored value");
  get.add(key_arg());
  Command unset = action("unset", "Remove a stored value, reverting to the default");
  unset.add(key_arg());

  Command config;
  config.name = "config";
  // These action names are compared as strings in config_from. A name added only here would parse
  // and then fail there: a `reset` would give "unknown config action 'reset'".
  config.add(std::move(set))
      .add(std::move(get))
      .add(std::move(unset))
      .add(action("show", "Show all settings (token masked)"))
      .add(action("path", "Print the config file and cache locations"));
  // config_from counts on an action being present and throws MatchError without one.
  config.subcommand_required = true;
  config.help_when_empty = true;
  config.about = "View or change settings";
  return config;
}

// The first string is the id that read_cli asks for, the second the option as typed. They differ
// where the option has a hyphen, as with no_cache and no-cache.
Arg json_flag() {
  return Arg::flag("json", "json", "Print machine-readable JSON instead of a table");
}

Command identify_command() {
  Command c;
  c.name = "identify";
  // read_cli reads these options back through release_args_from_matches, so the two must agree on
  // their ids.
  augment_release_args(c);
  // Not marked as needed: with no FILE the candidates are listed without recordings to rank them
  // against, and IdentifyArgs::files stays empty.
  c.add(Arg::positional("files", "FILE", "Recordings to rank the candidates against (optional)")
            .path(ValueHint::AnyPath)
            .repeated());
  c.add(json_flag());
  c.add(Arg::flag("no_cache", "no-cache", "Ignore cached Discogs responses"));
  c.about = "Find a Discogs release and show its sides and tracks, or list the candidates";
  return c;
}

Command analyze_command() {
  Command c;
  c.name = "analyze";
  // The same run arguments serve split, and both commands read them back with
  // run_args_from_matches.
  augment_run_args(c);
  c.add(json_flag());
  c.about = "Find the sides and track boundaries in recordings (reads audio, writes nothing)";
  return c;
}

Command split_command() {
  Command c;
  c.name = "split";
  augment_run_args(c);
  c.add(Arg::flag("auto", "auto", "Split using the automatic (or saved) cuts without review"));
  c.add(Arg::flag("fresh", "fresh", "Ignore cuts saved by an earlier review"));
  // The clash is declared once, on --flac. With neither flag given, both fields of SplitArgs stay
  // false, which leaves the choice to the format setting.
  c.add(Arg::flag("flac", "flac", "Write FLAC [default: the format setting, else FLAC]")
            .conflicts_with("wav"));
  c.add(Arg::flag("wav", "wav", "Write WAV"));
  // Together with --no-normalize this gives three states: on, off, and neither flag, where the
  // normalize setting decides. A single flag could not switch off a setting that is on.
  c.add(Arg::flag("normalize", "normalize",
                  "Change the whole album's level so its loudest sample peaks at -1 dBFS "
                  "[default: the normalize setting, else off]")
            .conflicts_with("no_normalize"));
  c.add(Arg::flag("no_normalize", "no-normalize",
                  "Don't normalize, whatever the normalize setting says"));
  // No dependency on --normalize is declared, so this parses alone too; normalizing may also come
  // from the setting.
  c.add(Arg::flag("true_peak", "true-peak",
                  "With --normalize: peak the loudest point between samples at -1 dBTP instead "
                  "[default: the true-peak setting]"));
  c.add(Arg::flag("to_24_bit", "to-24-bit",
                  "With --normalize: write 16-bit recordings as 24-bit when the level changes "
                  "[default: the to-24-bit setting]"));
  c.add(Arg::option("out", "out", "DIR",
                    "Folder to write into [default: output-dir setting, else next to the recording]")
            .path(ValueHint::DirPath));
  c.add(Arg::flag("overwrite", "overwrite", "Replace files that already exist"));
  c.about = "Split recordings into named, tagged track files";
  return c;
}

Command completions_command() {
  Command c;
  c.name = "completions";
  c.add(action("install", "Explain how to turn tab completion on for your shell"));
  c.add(action("uninstall", "Remove a tab completion recorded as installed (not a line you added)"));
  std::vector<std::string> shells;
  // The words come from shell_name and completions_from turns them back with shell_from_name, so a
  // shell added to all_shells appears here by itself.
  for (Shell s : all_shells) shells.emplace_back(shell_name(s));
  c.add(Arg::positional("shell", "SHELL", "Print the completion script for this shell")
            .values(std::move(shells)));
  c.args_exclude_subcommands = true;
  c.subcommand_required = true;  // satisfied by a SHELL too
  c.help_when_empty = true;
  c.after_long_help = std::string(completions_long_help);
  c.about = "Print a tab completion script for your shell, or turn tab completion off";
  return c;
}

// Turns the chosen action into its record. A disagreement with config_command is thrown as
// MatchError, which cli_from_matches turns into an error value.
ConfigCommand config_from(const Matches& m) {
  const std::string* name = m.subcommand_name();
  // This check must come before the next line, which dereferences subcommand() without a test of
  // its own.
  if (name == nullptr) throw MatchError("config has no action");
  const Matches& a = *m.subcommand();
  // Makes a missing value an error that names action and argument: for `set` without its value the
  // text is "config set has no value".
  const auto text = [&](std::string_view id) {
    std::optional<std::string> v = a.value(id);
    if (!v) throw MatchError(fmt::format("config {} has no {}", *name, id));
    return *v;
  };
  // Braced initializers are evaluated left to right, so when both values are missing the key is
  // the one reported.
  if (*name == "set") return {ConfigCommand::Set{text("key"), text("value")}};
  if (*name == "get") return {ConfigCommand::Get{text("key")}};
  if (*name == "unset") return {ConfigCommand::Unset{text("key")}};
  if (*name == "show") return {ConfigCommand::Show{}};
  if (*name == "path") return {ConfigCommand::Path{}};
  throw MatchError(fmt::format("unknown config action '{}'", *name));
}

// Copies what was typed and settles nothing: a flag that is absent stays false, and falling back
// to the settings is left to the code that uses SplitArgs.
SplitArgs split_from(const Matches& m) {
  SplitArgs s;
  s.run = run_args_from_matches(m);
  s.auto_ = m.flag("auto");
  s.fresh = m.flag("fresh");
  s.flac = m.flag("flac");
  s.wav = m.flag("wav");
  s.normalize = m.flag("normalize");
  s.no_normalize = m.flag("no_normalize");
  s.true_peak = m.flag("true_peak");
  s.to_24_bit = m.flag("to_24_bit");
  // An empty optional means --out was not given, which is how the output-dir setting can still
  // apply.
  if (std::optional<std::string> out = m.value("out")) s.out = core::text_path(*out);
  s.overwrite = m.flag("overwrite");
  return s;
}

CompletionsArgs completions_from(const Matches& m) {
  CompletionsArgs c;
  if (std::optional<std::string> shell = m.value("shell")) {
    // The lookup gives an empty optional for an unknown name. That happens only if the grammar's
    // word list and shell_from_name disagree, and then it is an error rather than a silent lack of
    // a shell.
    c.shell = shell_from_name(*shell);
    if (!c.shell) throw MatchError(fmt::format("'{}' is no shell", *shell));
  }
  // Read independently of the shell above. Keeping the two apart, and asking for at least one, is
  // the work of the grammar in completions_command.
  if (const std::string* name = m.subcommand_name()) {
    if (*name == "install") {
      c.action = CompletionAction::Install;
    } else if (*name == "uninstall") {
      c.action = CompletionAction::Uninstall;
    } else {
      throw MatchError(fmt::format("unknown completions action '{}'", *name));
    }
  }
  return c;
}

// Picks the reader by command name. Each name added in build_cli needs a branch here, or a command
// line that parses well ends in the MatchError at the bottom.
Cli read_cli(const Matches& m) {
  const std::string* name = m.subcommand_name();
  if (name == nullptr) throw MatchError("no command was chosen");
  const Matches& sub = *m.subcommand();
  if (*name == "config") return Cli{config_from(sub)};
  if (*name == "identify") {
    IdentifyArgs a;
    a.release = release_args_from_matches(sub);
    for (const std::string& f : sub.values("files")) a.files.emplace_back(f);
    a.json = sub.flag("json");
    a.no_cache = sub.flag("no_cache");
    return Cli{std::move(a)};
  }
  if (*name == "analyze") return Cli{AnalyzeArgs{run_args_from_matches(sub), sub.flag("json")}};
  if (*name == "split") return Cli{split_from(sub)};
  if (*name == "completions") return Cli{completions_from(sub)};
  throw MatchError(fmt::format("unknown command '{}'", *name));
}

}  // namespace

Command build_cli() {
  Command root;
  root.name = "varnalo";
  root.add(config_command())
      .add(identify_command())
      .add(analyze_command())
      .add(split_command())
      .add(completions_command());
  root.subcommand_required = true;
  root.help_when_empty = true;
  // Gives the program version followed by the build id in parentheses.
  root.version = fmt::format("{} ({})", core::program_version, VARNALO_BUILD_ID);
  root.about = "Split vinyl recordings into named, tagged tracks using Discogs";
  root.after_help = fmt::format("{}\n\n{}", exit_status_help, discogs_notice);
  return root;
}

// Only MatchError becomes an error value; exceptions of other types, such as a failed allocation,
// pass through to the caller.
std::expected<Cli, std::string> cli_from_matches(const Matches& matches) {
  try {
    return read_cli(matches);
  } catch (const MatchError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Fails in two stages with one error type: the parser's own ParseExit is passed on as it is, while
// a message from reading the matches is first wrapped by usage_error, with the same grammar.
std::expected<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  const Command cli = build_cli();
  std::expected<Matches, ParseExit> matches = parse_command_line(cli, args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::expected<Cli, std::string> read = cli_from_matches(*matches);
  if (!read) return std::unexpected(usage_error(cli, read.error()));
  return std::move(*read);
}

// Builds the grammar again because a runner has no Command at hand and usage_error needs one.
int report_usage_error(std::string_view message) {
  return print_parse_exit(usage_error(build_cli(), message));
}

}  // namespace varnalo::cli

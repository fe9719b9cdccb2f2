// Tab completion: printing, refreshing and removing completion scripts.
#include "cli/completion.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/completion_scripts.h"
#include "cli/fatal.h"
#include "cli/startup_file.h"
#include "core/base/environment.h"
#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/folder.h"
#include "core/base/text.h"
#include "core/base/version.h"
#include "core/config.h"

namespace varnalo::cli {
namespace {

std::unexpected<CompletionError> io_error(std::string msg) {
  return std::unexpected(CompletionError{CompletionError::Kind::Io, "", std::move(msg)});
}

std::expected<void, CompletionError> with_context(std::expected<void, CompletionError> result,
                                                  std::string_view verb, const std::filesystem::path& path) {
  if (result || result.error().kind != CompletionError::Kind::Io) return result;
  result.error().context = fmt::format("could not {} {}", verb, core::marked_path(path));
  return result;
}

std::expected<void, CompletionError> write_in_place(const std::filesystem::path& path, const std::string& text) {
  if (auto written = core::write_file_in_place(path, text); !written) return io_error(written.error().message());
  return {};
}

std::filesystem::path completions_folder(const core::ConfigPaths& paths) {
  return paths.config_file.parent_path() / "completions";
}

// A path as the file system resolves it: links and `..` on the way followed, a missing tail
// taken as written.
std::expected<std::filesystem::path, core::LookupError> real_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::absolute(path, ec);
  if (!ec) real = std::filesystem::weakly_canonical(real, ec);
  if (ec) return std::unexpected(core::look_up_failure(path, ec, core::Follow::Yes));
  return real;
}

// The folder holding a name, resolved the same way.
std::expected<std::filesystem::path, core::LookupError> real_folder_of(const std::filesystem::path& name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(name, ec);
  if (ec) return std::unexpected(core::look_up_failure(name, ec, core::Follow::Yes));
  return real_path(full.parent_path());
}

// What stands at the name state.toml records as the script.
struct RecordedScript {
  bool present = false;        // something stands at the name, a link included
  bool ours = false;           // the program's to rewrite or remove
  std::filesystem::path real;  // when ours: the name in the completions folder, as resolved
};

// Only a regular file (or nothing yet) directly in the completions folder is the program's:
// the name and the file its links finally name both sit there as the file system resolves
// them, so neither `..` nor a link leads a rewrite or a removal out of it.
std::expected<RecordedScript, core::LookupError> recorded_script(const std::filesystem::path& path,
                                                                 const core::ConfigPaths& paths) {
  RecordedScript script;
  auto entry = core::look_up(path, core::Follow::No);
  if (!entry) return std::unexpected(entry.error());
  script.present = entry->has_value();
  auto file = core::look_up(path, core::Follow::Yes);
  if (!file) return std::unexpected(file.error());
  const bool regular = *file && (*file)->kind == core::Entry::Kind::RegularFile;
  if (script.present && !regular) return script;  // a folder, a device, a link to nothing

  auto folder = real_path(completions_folder(paths));
  if (!folder) return std::unexpected(folder.error());
  auto target = core::replacement_target(path);
  if (!target) return std::unexpected(core::look_up_failure(path, target.error(), core::Follow::Yes));
  for (const std::filesystem::path& name : {path, *target}) {
    const std::filesystem::path base = name.filename();
    if (base.empty() || base == "." || base == "..") return script;
    auto in = real_folder_of(name);
    if (!in) return std::unexpected(in.error());
    if (*in != *folder) return script;
  }
  script.ours = true;
  script.real = *folder / path.filename();
  return script;
}

// How the user set tab completion up, in the words of `completions --help`: fish loads a
// script saved in its own folder, the other shells a line in their startup file.
struct SetUpHint {
  std::string_view turn_on;
  std::string_view by_hand;
};

// Fish loads a script saved in its folder by itself; the other shells load the script through
// a startup-file block. Told by completion-shell, else by a script named .fish.
bool recorded_for_fish(const State& state) {
  std::optional<Shell> shell;
  if (state.completion_shell) shell = shell_from_name(*state.completion_shell);
  if (!shell && state.completion_script && state.completion_script->extension() == ".fish") shell = Shell::Fish;
  return shell == Shell::Fish;
}

SetUpHint set_up_hint(const State& state) {
  if (recorded_for_fish(state)) {
    return {"save the script as ~/.config/fish/completions/varnalo.fish",
            "A script saved as ~/.config/fish/completions/varnalo.fish is removed by hand."};
  }
  return {"load the script from your shell's startup file",
          "A line that loads the script from your shell's startup file is removed by hand."};
}

}  // namespace

std::string CompletionError::message() const { return context.empty() ? msg : context; }

ErrorChain CompletionError::chain() const {
  ErrorChain c(message());
  if (!context.empty()) c.cause(msg);
  return c;
}

std::string completion_script_text(Shell shell) {
  Command cli = build_cli();
  cli.name = "varnalo";  // whatever name the program was started under
  return completion_script(cli, shell);
}

std::expected<void, CompletionError> with_write_context(std::expected<void, CompletionError> result,
                                                        const std::filesystem::path& path) {
  return with_context(std::move(result), "write", path);
}

std::expected<void, CompletionError> with_update_context(std::expected<void, CompletionError> result,
                                                         const std::filesystem::path& path) {
  return with_context(std::move(result), "update", path);
}

std::expected<void, CompletionError> write_completion_script(Shell shell, const std::filesystem::path& path) {
  const std::string text = completion_script_text(shell);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return io_error(ec.message());
  }
  return with_write_context(write_in_place(path, text), path);
}

void refresh_completion_script(State& state, const core::ConfigPaths& paths) {
  if (state.completion != Completion::On) return;
  if (state.completion_version == core::program_version) return;
  if (!state.completion_shell) return;
  const std::optional<Shell> shell = shell_from_name(*state.completion_shell);
  if (!shell || !state.completion_script) return;
  const auto script = recorded_script(*state.completion_script, paths);
  if (!script || !script->ours) return;  // never a file outside the program's own folder
  if (!write_completion_script(*shell, script->real)) return;  // tried again next run
  state.completion_version = std::string(core::program_version);
  static_cast<void>(save_state(state, paths.config_file));  // the next run saves again
}

std::string install_advice(const std::optional<std::string>& shell, const std::vector<ShellProfile>& profiles) {
  std::string advice = fmt::format(
      "tab completion can't be turned on automatically for {}. Print a script with "
      "`varnalo completions <SHELL>` and load it from your shell's startup file (see "
      "`varnalo completions --help`)",
      shell ? core::mark_control_characters(*shell) : "this shell");
  if (shell) return advice;
  std::vector<std::string> loads;
  for (const ShellProfile& p : profiles) loads.push_back(fmt::format("{} loads {}", p.shell, core::marked_path(p.file)));
  if (!loads.empty()) advice += "; " + core::join(loads, ", ");
  return advice;
}

std::expected<void, CompletionError> install_completion(const core::ConfigPaths& /*paths*/) {
  std::optional<std::string> shell = core::environment_variable("SHELL");
  if (shell && !core::is_valid_utf8(*shell)) shell.reset();
  const std::vector<ShellProfile> profiles = shell ? std::vector<ShellProfile>{} : platform_shell_profiles();
  return std::unexpected(CompletionError{CompletionError::Kind::Install, "", install_advice(shell, profiles)});
}

std::expected<void, CompletionError> uninstall_completion(const core::ConfigPaths& paths) {
  State state = load_state(paths.config_file);
  const bool recorded = state.completion_rc || state.completion_script;
  bool block_removed = false;
  bool script_removed = false;

  if (state.completion_rc) {
    const std::filesystem::path& rc = *state.completion_rc;
    if (const std::optional<std::string> text = read_startup_file(rc)) {
      if (const std::optional<std::string> cleaned = remove_completion_blocks(*text)) {
        std::expected<void, CompletionError> replaced;
        if (auto r = replace_startup_file(rc, *cleaned); !r) replaced = io_error(r.error());
        if (auto r = with_update_context(std::move(replaced), rc); !r) return r;
        write_stream(stdout,
                     fmt::format("Removed tab completion from {}.\n", core::terminal_path(rc)));
        block_removed = true;
      }
    }
  }
  bool left_alone = false;  // a recorded script that is not the program's to remove
  if (state.completion_script) {
    const std::filesystem::path& named = *state.completion_script;
    const auto script = recorded_script(named, paths);
    if (!script) {
      left_alone = true;
      write_stream(stdout, fmt::format("Left {} alone: could not look at {}: {}.\n", core::terminal_path(named),
                                       core::terminal_path(script.error().path), script.error().reason.message()));
    } else if (script->ours) {
      // Only ever unlinked: never a recursive removal.
      if (script->present && core::remove_file(script->real)) {
        write_stream(stdout, fmt::format("Removed {}.\n", core::terminal_path(named)));
        script_removed = true;
      }
    } else if (script->present) {
      left_alone = true;
      write_stream(stdout, fmt::format("Left {} alone: it is not a file in {}.\n", core::terminal_path(named),
                                       core::terminal_path(completions_folder(paths))));
    }
  }
  const std::filesystem::path folder = completions_folder(paths);
  if (core::remove_empty_folder(folder)) {  // only when empty
    write_stream(stdout, fmt::format("Removed the empty folder {}.\n", core::terminal_path(folder)));
  }
  // Off only when what the shell loads is gone: the script, or the block that loads it
  // (for fish, not while a script it may load by itself was left standing). An empty
  // folder loads nothing.
  const bool off = script_removed || (block_removed && !(left_alone && recorded_for_fish(state)));
  const SetUpHint hint = set_up_hint(state);
  if (off) {
    write_stream(stdout, fmt::format("Tab completion is off. To turn it back on, {} (see `varnalo completions "
                                     "--help`).\n",
                                     hint.turn_on));
  } else if (block_removed) {
    // Fish may load a script it finds by itself, block or not: say that, not that nothing went.
    write_stream(stdout, fmt::format("Tab completion may still be on: the script recorded as installed was left "
                                     "alone. {}\n",
                                     hint.by_hand));
  } else {
    // A script loaded by a line the user added is not ours to find: say so rather than "off".
    const std::string_view why = !recorded    ? "none is recorded as installed"
                                 : left_alone ? "the script recorded as installed was left alone"
                                              : "none was found where it is recorded as installed";
    write_stream(stdout, fmt::format("No tab completion was removed: {}. {}\n", why, hint.by_hand));
  }

  state.completion = Completion::Off;
  state.completion_version.reset();
  state.completion_shell.reset();
  state.completion_script.reset();
  state.completion_rc.reset();
  if (auto saved = save_state(state, paths.config_file); !saved) {
    return std::unexpected(CompletionError{CompletionError::Kind::SaveState, "", saved.error().message()});
  }
  return {};
}

}  // namespace varnalo::cli

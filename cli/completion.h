// Tab completion: printing a script, rewriting an installed one after a version change,
// and removing what state.toml records of an installation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/shell_profiles.h"
#include "cli/state.h"
#include "core/base/error.h"
#include "core/paths.h"

namespace varnalo::cli {

struct CompletionError {
  enum class Kind {
    Io,         // a file or folder operation; `context` names the file when set
    Install,    // completions install, always
    SaveState,  // state.toml could not be saved
  };
  Kind kind = Kind::Io;
  std::string context;  // "could not write {}", "could not update {}"; may be empty
  std::string msg;      // the system's text, or the message itself

  std::string message() const;  // the outermost line
  ErrorChain chain() const;     // the context with the system's text as its cause
};

// The script for the shell, completing the command `varnalo`.
std::string completion_script_text(Shell shell);

// Creates the missing parent folders, then writes the script in place.
std::expected<void, CompletionError> write_completion_script(Shell shell,
                                                             const std::filesystem::path& path);

// Rewrites the script that state.toml records as installed when another version made it,
// then records this version. Never fails and prints nothing.
void refresh_completion_script(State& state, const core::ConfigPaths& paths);

// Always fails, with advice on loading a script by hand; reads only SHELL, and where that
// names no shell, looks the platform's own shell's start-up files up.
std::expected<void, CompletionError> install_completion(const core::ConfigPaths& paths);
// That advice for the shell SHELL names (nothing when it names none) and, where it names
// none, the platform shell's start-up files.
std::string install_advice(const std::optional<std::string>& shell, const std::vector<ShellProfile>& profiles);

// Removes the start-up-file block, the script, the empty completions folder and the
// completion keys; prints what it did on standard output.
std::expected<void, CompletionError> uninstall_completion(const core::ConfigPaths& paths);

// Put "could not write {}" / "could not update {}" before an I/O error, which stays the cause.
std::expected<void, CompletionError> with_write_context(std::expected<void, CompletionError> result,
                                                        const std::filesystem::path& path);
std::expected<void, CompletionError> with_update_context(std::expected<void, CompletionError> result,
                                                         const std::filesystem::path& path);

}  // namespace varnalo::cli

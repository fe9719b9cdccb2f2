// state.toml: the program's own bookkeeping beside config.toml.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varnalo::cli {

enum class Completion { On, Off };

struct State {
  bool token_help_shown = false;
  std::optional<Completion> completion;
  std::optional<std::string> completion_version;
  std::optional<std::string> completion_shell;
  std::optional<std::filesystem::path> completion_script;
  std::optional<std::filesystem::path> completion_rc;

  bool operator==(const State&) const = default;
};

// A failed save; the text is the cause's own (the system's message, or which stored path is
// not text), without the path of state.toml.
struct StateError {
  std::string msg;
  std::string message() const { return msg; }
};

// state.toml beside `config_file`.
std::filesystem::path state_file_path(const std::filesystem::path& config_file);

// Never fails: a missing, unreadable or unusable file gives the default State.
State load_state(const std::filesystem::path& config_file);

// Writes the whole record in place, creating the folder first.
std::expected<void, StateError> save_state(const State& state, const std::filesystem::path& config_file);

}  // namespace varnalo::cli

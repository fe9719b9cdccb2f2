// Reading and writing state.toml. Loading is all or nothing: one unusable value and
// the whole file counts as absent.
#include "cli/state.h"

#include <string>
#include <system_error>
#include <utility>

#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/base/toml_text.h"
#include "core/config.h"

namespace varnalo::cli {
namespace {

using core::TomlEntry;

// Fills `state` from one entry; false when the value is unusable.
bool read_entry(const TomlEntry& e, State& state) {
  const bool is_string = e.type == TomlEntry::Type::String;
  // Each known key must have its expected type, or the caller drops the whole record.
  if (e.key == "token-help-shown") {
    if (e.type != TomlEntry::Type::Boolean) return false;
    state.token_help_shown = e.boolean;
  } else if (e.key == "completion") {
    if (!is_string) return false;
    if (e.string == "on") {
      state.completion = Completion::On;
    } else if (e.string == "off") {
      state.completion = Completion::Off;
    } else {
      return false;
    }
  } else if (e.key == "completion-version") {
    if (!is_string) return false;
    state.completion_version = e.string;
  } else if (e.key == "completion-shell") {
    if (!is_string) return false;
    state.completion_shell = e.string;
  } else if (e.key == "completion-script") {
    if (!is_string) return false;
    // The counterpart of path_text in save_state, which turns the path into the string stored
    // here.
    state.completion_script = core::text_path(e.string);
  } else if (e.key == "completion-rc") {
    if (!is_string) return false;
    state.completion_rc = core::text_path(e.string);
  }
  return true;  // other keys are skipped
}

}  // namespace

// A bare file name has an empty parent, so "config.toml" gives the relative path "state.toml".
std::filesystem::path state_file_path(const std::filesystem::path& config_file) {
  return config_file.parent_path() / "state.toml";
}

State load_state(const std::filesystem::path& config_file) {
  const auto bytes = core::read_whole_file(state_file_path(config_file), core::kSettingsFileMaxBytes);
  if (!bytes) return State{};
  const auto entries = core::parse_toml_table(*bytes);  // refuses text that is not UTF-8
  if (!entries) return State{};
  State state;
  for (const TomlEntry& e : *entries) {
    // A fresh State is returned, not the half-filled one, so values read before the bad entry are
    // dropped as well.
    if (!read_entry(e, state)) return State{};
  }
  return state;
}

std::expected<void, StateError> save_state(const State& state, const std::filesystem::path& config_file) {
  const std::filesystem::path path = state_file_path(config_file);
  std::error_code ec;
  // With a bare "state.toml" there is no folder to create. A folder that already exists is no
  // error.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(StateError{ec.message()});
  }

  // This key is written every time. The optional ones are left out when unset, so that load_state
  // finds them unset again.
  std::string text = state.token_help_shown ? "token-help-shown = true\n" : "token-help-shown = false\n";
  if (state.completion) {
    text += state.completion == Completion::On ? "completion = \"on\"\n" : "completion = \"off\"\n";
  }
  const auto put_text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) text += std::string(key) + " = " + core::toml_string(*value) + "\n";
  };
  put_text("completion-version", state.completion_version);
  put_text("completion-shell", state.completion_shell);
  // The pairs hold pointers to the optional members, so no path is copied: *value is the optional
  // and **value the path in it.
  for (const auto& [key, value] : {std::pair{"completion-script", &state.completion_script},
                                   std::pair{"completion-rc", &state.completion_rc}}) {
    if (!*value) continue;
    std::string text_of_path = core::path_text(**value);
    // load_state refuses a file that is not valid UTF-8 as a whole, so one such path would lose
    // every other value on the next load. Returning here leaves the existing state.toml as it was.
    if (!core::is_valid_utf8(text_of_path)) {
      return std::unexpected(StateError{core::marked_path(**value) + " is not valid Unicode text"});
    }
    put_text(key, std::move(text_of_path));
  }

  // The file is touched only now, with the text complete.
  if (auto written = core::write_file_in_place(path, text); !written) {
    return std::unexpected(StateError{written.error().message()});
  }
  return {};
}

}  // namespace varnalo::cli

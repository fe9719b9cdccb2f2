// Where the per-user files live, and the reading of the program's environment.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/known_folders.h"
#include "core/config.h"

namespace varnalo::core {

struct ConfigPaths {
  // config.toml; state.toml and the "completions" folder sit beside it.
  std::filesystem::path config_file;
  // The response cache folder itself.
  std::filesystem::path cache_dir;
};

// Finds config.toml and the cache folder (VARNALO_CONFIG_DIR and VARNALO_CACHE_DIR win
// over the per-user folders). Without VARNALO_CONFIG_DIR, a config.toml left under the
// program's older name is copied into place once. Fails only with NoHomeDir.
std::expected<ConfigPaths, ConfigError> resolve_paths();
std::expected<ConfigPaths, ConfigError> resolve_paths(const KnownFolders& folders);

// The value of `name`, or for a "VARNALO_" name of its "VARNAL_" twin when the first
// is unset or empty, as environment_variable gives it: untrimmed; empty counts as unset.
std::optional<std::string> read_env(std::string_view name);

// VARNALO_DISCOGS_TOKEN trimmed; nothing when unset, blank or not valid UTF-8.
std::optional<std::string> env_discogs_token();

// The user's Music folder; only when the profile folder is known too.
std::optional<std::filesystem::path> music_folder();
std::optional<std::filesystem::path> music_folder(const KnownFolders& folders);

}  // namespace varnalo::core

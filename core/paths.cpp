// Per-user paths, the one-time legacy copy of config.toml, and environment variables.
#include "core/paths.h"

#include <system_error>

#include "core/base/environment.h"
#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/text.h"

namespace varnalo::core {
namespace {

constexpr std::string_view organisation = "varnalo";
constexpr std::string_view application = "Varnalo";
constexpr std::string_view legacy_organisation = "varnal";
constexpr std::string_view legacy_application = "Varnal";

// Copies the older program's config.toml into the new config folder when there is no
// new one yet. Every failure is ignored: the run goes on without a copy.
void copy_legacy_config(const KnownFolders& folders, const std::filesystem::path& config_dir) {
  const auto legacy = folders.app_folders(legacy_organisation, legacy_application);
  if (!legacy) return;
  const std::filesystem::path new_file = config_dir / "config.toml";
  const std::filesystem::path old_file = legacy->config_dir / "config.toml";
  std::error_code ec;
  if (const auto st = std::filesystem::symlink_status(new_file, ec); !ec && std::filesystem::exists(st)) {
    return;  // the new file exists (its metadata could be read)
  }
  if (!std::filesystem::is_regular_file(old_file, ec) || ec) return;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return;
  const auto bytes = read_whole_file(old_file, kSettingsFileMaxBytes);
  if (!bytes) return;
  // Owner-only, like every config.toml the program makes: it may hold the token.
  (void)write_new_private_file(new_file, *bytes);
}

}  // namespace

std::optional<std::string> read_env(std::string_view name) {
  if (auto value = environment_variable(name)) return value;
  constexpr std::string_view prefix = "VARNALO_";
  if (name.starts_with(prefix)) return environment_variable("VARNAL_" + std::string(name.substr(prefix.size())));
  return std::nullopt;
}

std::optional<std::string> env_discogs_token() {
  const auto value = read_env("VARNALO_DISCOGS_TOKEN");
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<ConfigPaths, ConfigError> resolve_paths(const KnownFolders& folders) {
  const auto own = folders.app_folders(organisation, application);

  std::filesystem::path config_dir;
  if (auto value = read_env("VARNALO_CONFIG_DIR")) {
    config_dir = text_path(*value);
  } else {
    if (!own) return std::unexpected(ConfigError::no_home_dir());
    config_dir = own->config_dir;
    copy_legacy_config(folders, config_dir);
  }

  std::filesystem::path cache_dir;
  if (auto value = read_env("VARNALO_CACHE_DIR")) {
    cache_dir = text_path(*value);
  } else {
    if (!own) return std::unexpected(ConfigError::no_home_dir());
    cache_dir = own->cache_dir;
  }
  return ConfigPaths{config_dir / "config.toml", cache_dir};
}

std::expected<ConfigPaths, ConfigError> resolve_paths() { return resolve_paths(platform_known_folders()); }

std::optional<std::filesystem::path> music_folder(const KnownFolders& folders) {
  if (!folders.profile_folder()) return std::nullopt;
  return folders.music_folder();
}

std::optional<std::filesystem::path> music_folder() { return music_folder(platform_known_folders()); }

}  // namespace varnalo::core

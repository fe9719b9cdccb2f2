// Per-user folders on Linux, as XDG users expect: $XDG_CONFIG_HOME/<organisation>,
// $XDG_CACHE_HOME/<organisation>, and XDG_MUSIC_DIR from user-dirs.dirs.
#include "core/base/known_folders.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/file_io.h"

namespace varnalo::core {
namespace {

// An absolute value of the variable; relative and empty values are ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// user-dirs.dirs holds a dozen short lines.
constexpr std::uint64_t kUserDirsMaxBytes = 1'048'576;

std::optional<std::filesystem::path> home() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> base(const char* variable, const char* fallback) {
  if (auto path = absolute_env(variable)) return path;
  if (auto h = home()) return *h / fallback;
  return std::nullopt;
}

// The XDG_MUSIC_DIR line of user-dirs.dirs: "$HOME/..." or an absolute path in double
// quotes. A value that is the home folder itself means the folder is turned off.
std::optional<std::filesystem::path> music_from_user_dirs() {
  const auto config_home = base("XDG_CONFIG_HOME", ".config");
  if (!config_home) return std::nullopt;
  const auto text = read_whole_file(*config_home / "user-dirs.dirs", kUserDirsMaxBytes);
  if (!text) return std::nullopt;
  std::optional<std::filesystem::path> found;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    const std::size_t close = line.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(0, close));
    if (value.starts_with("$HOME")) {
      const auto h = home();
      if (!h) continue;
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) {
        found.reset();
        continue;
      }
      found = *h / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  std::optional<AppFolders> app_folders(std::string_view organisation, std::string_view) const override {
    const auto config = base("XDG_CONFIG_HOME", ".config");
    const auto cache = base("XDG_CACHE_HOME", ".cache");
    if (!config || !cache) return std::nullopt;
    return AppFolders{*config / organisation, *cache / organisation};
  }
  std::optional<std::filesystem::path> profile_folder() const override { return home(); }
  std::optional<std::filesystem::path> music_folder() const override { return music_from_user_dirs(); }
};

}  // namespace

const KnownFolders& platform_known_folders() {
  static const LinuxKnownFolders folders;
  return folders;
}

}  // namespace varnalo::core

// The platform's per-user folders, behind an interface so tests can fake them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnalo::core {

// The per-user config and cache folders of one application.
struct AppFolders {
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Both folders of the application named by `organisation` and `application`, or
  // nothing when either per-user base folder can't be looked up.
  virtual std::optional<AppFolders> app_folders(std::string_view organisation,
                                                std::string_view application) const = 0;
  virtual std::optional<std::filesystem::path> profile_folder() const = 0;
  virtual std::optional<std::filesystem::path> music_folder() const = 0;
};

// The running platform's folders; looks them up afresh on every call.
const KnownFolders& platform_known_folders();

}  // namespace varnalo::core

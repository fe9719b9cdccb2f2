// Per-user folders on Windows: the configuration roams with the user's profile, the cache
// stays on the machine.
#include "core/base/known_folders_windows.h"

#include <shlobj.h>

#include <utility>

#include "core/base/path_text.h"

namespace varnalo::core {
namespace {

// Answers each folder request through a lookup function that takes a WindowsFolder and may return
// nothing. The shared instance uses the shell's lookup, while another caller can pass its own to
// the factory. The class keeps only that function and no results, so each request looks its
// folders up again.
const KNOWNFOLDERID& folder_id(WindowsFolder folder) {
  switch (folder) {
    case WindowsFolder::RoamingAppData: return FOLDERID_RoamingAppData;
    case WindowsFolder::LocalAppData: return FOLDERID_LocalAppData;
    case WindowsFolder::Profile: return FOLDERID_Profile;
    case WindowsFolder::Music: return FOLDERID_Music;
  }
  // Reached only by a value outside the enumerators; a reference has to be returned even then.
  return FOLDERID_Profile;
}

class WindowsKnownFolders final : public KnownFolders {
 public:
  // An empty function is accepted here, and throws std::bad_function_call at the first request.
  explicit WindowsKnownFolders(WindowsFolderLookup lookup) : lookup_(std::move(lookup)) {}

  std::optional<AppFolders> app_folders(std::string_view organisation, std::string_view application) const override {
    const auto roaming = lookup_(WindowsFolder::RoamingAppData);
    const auto local = lookup_(WindowsFolder::LocalAppData);
    if (!roaming || !local) return std::nullopt;
    // Must stay relative: joining an absolute path would replace the base folder instead of
    // extending it.
    const std::filesystem::path own = text_path(organisation) / text_path(application);
    return AppFolders{*roaming / own / "config", *local / own / "cache"};
  }
  std::optional<std::filesystem::path> profile_folder() const override { return lookup_(WindowsFolder::Profile); }
  std::optional<std::filesystem::path> music_folder() const override { return lookup_(WindowsFolder::Music); }

 private:
  WindowsFolderLookup lookup_;
};

}  // namespace

std::optional<std::filesystem::path> system_windows_folder(WindowsFolder folder) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(folder_id(folder), 0, nullptr, &path);
  std::optional<std::filesystem::path> found;
  // Copied before the shell's buffer is freed below. An empty string counts as no folder, since
  // names joined to it would give a relative path.
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') found = std::filesystem::path(std::wstring(path));
  CoTaskMemFree(path);  // also after a failure, and a null pointer is taken
  return found;
}

std::unique_ptr<KnownFolders> windows_known_folders(WindowsFolderLookup lookup) {
  return std::make_unique<WindowsKnownFolders>(std::move(lookup));
}

const KnownFolders& platform_known_folders() {
  // Built on the first call, once even if threads race.
  static const std::unique_ptr<KnownFolders> folders = windows_known_folders(system_windows_folder);
  return *folders;
}

}  // namespace varnalo::core

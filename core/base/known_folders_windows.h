// The Windows known folders behind the program's per-user folders, looked up through a
// function that tests replace.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/known_folders.h"

namespace varnalo::core {

enum class WindowsFolder { RoamingAppData, LocalAppData, Profile, Music };

// One known folder of the current user; nothing when the system can't say.
using WindowsFolderLookup = std::function<std::optional<std::filesystem::path>(WindowsFolder)>;

// SHGetKnownFolderPath for the current user, with no flags.
std::optional<std::filesystem::path> system_windows_folder(WindowsFolder folder);

// The program's folders as `lookup` gives the known folders: the config folder in the
// roaming application data (organisation\application\config), the cache in the local
// one (organisation\application\cache), neither unless both can be looked up.
std::unique_ptr<KnownFolders> windows_known_folders(WindowsFolderLookup lookup);

}  // namespace varnalo::core

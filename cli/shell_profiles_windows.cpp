// PowerShell's profiles on Windows, in the user's Documents folder wherever it is (moved to
// another disk, or into OneDrive), as PowerShell itself finds it.
#include "cli/shell_profiles_windows.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace varnalo::cli {
namespace {

std::optional<std::filesystem::path> documents_folder() {
  PWSTR found = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &found);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && found != nullptr && *found != L'\0') folder = std::filesystem::path(found);
  CoTaskMemFree(found);  // also on failure, as the call asks
  return folder;
}

}  // namespace

std::vector<ShellProfile> powershell_profiles(const std::optional<std::filesystem::path>& documents) {
  if (!documents) return {};
  return {{"PowerShell 7", *documents / L"PowerShell" / L"Microsoft.PowerShell_profile.ps1"},
          {"Windows PowerShell 5.1", *documents / L"WindowsPowerShell" / L"Microsoft.PowerShell_profile.ps1"}};
}

std::vector<ShellProfile> platform_shell_profiles() { return powershell_profiles(documents_folder()); }

}  // namespace varnalo::cli

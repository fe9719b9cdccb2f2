// PowerShell's profiles below a Documents folder, for the Windows side's own tests.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/shell_profiles.h"

namespace varnalo::cli {

// The profile each PowerShell loads for the current user in its console ($PROFILE):
// PowerShell 7's, then Windows PowerShell 5.1's. None without a Documents folder.
std::vector<ShellProfile> powershell_profiles(const std::optional<std::filesystem::path>& documents);

}  // namespace varnalo::cli

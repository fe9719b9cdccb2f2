// PowerShell's profiles on Windows lie in the Documents folder wherever the user keeps it,
// and completions install names them only where SHELL names no shell.
#include "cli/shell_profiles_windows.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "core/base/path_text.h"

namespace varnalo::cli {
namespace {

// A Documents folder moved into OneDrive, named beyond ASCII.
constexpr const char* kDocuments = "D:\\OneDrive - \u00dcnal\\Dokumente";

// The order matters as well as the paths: PowerShell 7 comes first, and the install advice lists
// the profiles in that order. The two versions differ only in the subfolder, since the profile's
// file name is the same.
TEST(PowerShellProfiles, LieInTheDocumentsFolder) {
  const std::vector<ShellProfile> profiles = powershell_profiles(core::text_path(kDocuments));
  // Stops the test here if the count is wrong, as the lines below index both entries.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].shell, "PowerShell 7");
  EXPECT_EQ(core::path_text(profiles[0].file),
            "D:\\OneDrive - \u00dcnal\\Dokumente\\PowerShell\\Microsoft.PowerShell_profile.ps1");
  EXPECT_EQ(profiles[1].shell, "Windows PowerShell 5.1");
  EXPECT_EQ(core::path_text(profiles[1].file),
            "D:\\OneDrive - \u00dcnal\\Dokumente\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1");

  // Without a Documents folder there is nothing to build a path on, so the list is empty rather
  // than holding relative paths.
  EXPECT_TRUE(powershell_profiles(std::nullopt).empty());
}

TEST(PowerShellProfiles, InstallNamesThemOnlyWhereShellNamesNone) {
  const std::string advice =
      "tab completion can't be turned on automatically for {}. Print a script with `varnalo completions <SHELL>` "
      "and load it from your shell's startup file (see `varnalo completions --help`)";
  // Fills the single placeholder with the shell's name, or with "this shell" when SHELL is unset.
  // It copies the text first, so the template can be used again for the next case.
  const auto with = [&](std::string shell) {
    std::string text = advice;
    text.replace(text.find("{}"), 2, shell);
    return text;
  };
  struct Case {
    const char* name;
    std::optional<std::string> shell;
    std::optional<std::string> documents;
    std::string want;
  };
  const Case cases[] = {
      {"no SHELL: the profiles", std::nullopt, kDocuments,
       with("this shell") +
           "; PowerShell 7 loads D:\\OneDrive - \u00dcnal\\Dokumente\\PowerShell\\Microsoft.PowerShell_profile.ps1, "
           "Windows PowerShell 5.1 loads "
           "D:\\OneDrive - \u00dcnal\\Dokumente\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1"},
      {"SHELL from Git Bash: its own startup file", "/usr/bin/bash", kDocuments, with("/usr/bin/bash")},
      {"no Documents folder: the advice alone", std::nullopt, std::nullopt, with("this shell")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::filesystem::path> documents;
    // The optional stays empty when the case has no folder, which carries through to an empty
    // profile list.
    if (c.documents) documents = core::text_path(*c.documents);
    // The Git Bash case passes both profiles too, so it is the advice itself that must leave them
    // out when SHELL is set.
    EXPECT_EQ(install_advice(c.shell, powershell_profiles(documents)), c.want);
  }
}

}  // namespace
}  // namespace varnalo::cli

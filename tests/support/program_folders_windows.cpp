// Windows names the user's folders itself: the settings roam, the cache stays local, and
// each PowerShell keeps its profile in Documents.
#include "tests/support/program_folders.h"

#include "core/base/path_text.h"
#include "tests/support/known_folders_windows.h"

namespace varnalo::test {

std::string profiles_named() {
  const std::string documents = core::path_text(known_folder(FOLDERID_Documents));
  return "; PowerShell 7 loads " + documents + "\\PowerShell\\Microsoft.PowerShell_profile.ps1, Windows PowerShell 5.1 loads " +
         documents + "\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1";
}

ProgramAnswer config_path_without_variables() {
  return {0,
          "config: " + core::path_text(known_folder(FOLDERID_RoamingAppData)) +
              "\\varnalo\\Varnalo\\config\\config.toml\ncache:  " + core::path_text(known_folder(FOLDERID_LocalAppData)) +
              "\\varnalo\\Varnalo\\cache\n",
          ""};
}

}  // namespace varnalo::test

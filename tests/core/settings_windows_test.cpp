// Folder settings on Windows: the value is UTF-8 text whatever the code page, its ".."
// resolved and its separators made the system's as Windows does, and a folder whose
// name is not Unicode text (a lone surrogate) refused.
#include "core/settings.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/set_cases.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core {
namespace {

using test::refused;
using test::run_set_cases;
using test::TempFolder;

// The process's folder, moved for one test and put back.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(WindowsSettings, FoldersAreTextAndWindowsPaths) {
  TempFolder dir;
  std::filesystem::create_directories(dir / L"J\u00fcrgen" / L"sub");
  InFolder in(dir.path());
  run_set_cases({
      {"output-dir", "J\u00fcrgen", path_text(dir / L"J\u00fcrgen")},
      {"record-dir", "./J\u00fcrgen/sub/../sub/.", path_text(dir / L"J\u00fcrgen" / L"sub")},
      {"output-dir", path_text(dir / L"J\u00fcrgen") + "/sub", path_text(dir / L"J\u00fcrgen" / L"sub")},
      refused("output-dir", "J\u00fcrgen/missing", path_text(dir / L"J\u00fcrgen" / L"missing") + " is not an existing folder"),
  });
}

TEST(WindowsSettings, AFolderWhoseNameIsNotUnicodeIsRefused) {
  TempFolder dir;
  const std::filesystem::path odd = dir / L"side\xD800";  // a lone surrogate
  if (!CreateDirectoryW(odd.c_str(), nullptr)) {
    if (test::under_wine()) GTEST_SKIP() << "Wine keeps no name that UTF-8 can't hold";
    FAIL() << "no folder named with a lone surrogate: " << GetLastError();
  }
  InFolder in(odd);
  run_set_cases({refused("output-dir", ".", display_path(odd) + " is not valid Unicode text")});
}

}  // namespace
}  // namespace varnalo::core

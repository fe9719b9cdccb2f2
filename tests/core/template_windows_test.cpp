// Track names on Windows: every name the template cleans is a file of that very name when
// Windows' own path rules (reserved device names, dots and spaces dropped from a name's
// end) open it, as Explorer and every other program do.
#include "core/template.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/base/system_windows.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

TrackNaming titled(const std::string& title) {
  TrackNaming n;
  n.albumartist = n.artist = n.album = "Album";
  n.title = title;
  n.ext = "flac";
  n.track = 1;
  return n;
}

// The names the folder's listing holds.
std::vector<std::wstring> listed(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().native());
  return names;
}

TEST(WindowsTrackNames, EveryCleanedNameIsAFileOfThatName) {
  auto tmpl = parse_template("{title}");
  ASSERT_TRUE(tmpl.has_value());
  for (const char* title : {"CON", "con", "Aux", "NUL", "prn", "COM1", "lpt9", "nul.a.b", "CON.flac",
                            "CON .flac", "NUL  .txt", "AUX..", "PRN.", "Com9 .x.y", "Song.", "Song. . ",
                            "x. ..", "Song ", " Song", "COM\u00b9", "lpt\u00b3.wav", "Com\u00b2 .x"}) {
    SCOPED_TRACE(title);
    test::TempFolder dir;
    const std::filesystem::path name = render_output_path(*tmpl, titled(title));
    // Through the Win32 path, which gives a device for a device's name and drops a name's
    // final dots and spaces.
    const std::wstring full = (dir.path() / name).native();
    const HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path_text(name) << ": " << last_windows_error().message();
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_DISK)) << path_text(name) << " is a device";
    EXPECT_EQ(listed(dir.path()), std::vector<std::wstring>{name.native()}) << path_text(name);
  }
}

// Windows drops a stem's final spaces and counts the superscript digits when it looks for a
// device's name; the name is marked at the end of the stem as it is.
TEST(WindowsTrackNames, ADevicesNameIsMarkedAsWindowsReadsIt) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"CON .flac", "CON _.flac"},
      {"nul   .a.b", "nul   _.a.b"},
      {"COM\u00b9", "COM\u00b9_"},
      {"lpt\u00b3.wav", "lpt\u00b3_.wav"},
      {"COM\u00b9 .wav", "COM\u00b9 _.wav"},
      {"COM\u00b4", "COM\u00b4"},
      {"CON x.flac", "CON x.flac"},
      {"COM 1.flac", "COM 1.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_component(c.input), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core

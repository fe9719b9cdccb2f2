// The long form of a path the wide calls are given: read as Windows reads a path without
// it ("." and ".." out, a network path as one, a device as the device), at any length.
#include "core/base/system_windows.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "core/base/path_text.h"

namespace varnalo::core {
namespace {

std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

TEST(WindowsLongPath, IsThePathAsWindowsReadsIt) {
  const std::wstring deep = L"C:\\music\\" + std::wstring(300, L'a') + L"\\side a.flac";
  std::wstring here = current_folder();
  if (!here.ends_with(L'\\')) here += L'\\';
  struct Case {
    const char* name;
    std::wstring given;
    std::wstring want;
  };
  const Case cases[] = {
      {"a drive's path", L"C:\\music\\side a.flac", L"\\\\?\\C:\\music\\side a.flac"},
      {"a folder up and the same one", L"C:\\music\\..\\out\\.\\side a.flac", L"\\\\?\\C:\\out\\side a.flac"},
      {"forward slashes", L"C:/music/side a.flac", L"\\\\?\\C:\\music\\side a.flac"},
      {"a name outside ASCII", text_path("C:\\Caf\u00e9\\\u00fc.flac").native(), L"\\\\?\\C:\\Caf\u00e9\\\u00fc.flac"},
      {"longer than the old limit", deep, L"\\\\?\\" + deep},
      {"a relative path", L"out\\side a.flac", L"\\\\?\\" + here + L"out\\side a.flac"},
      {"a network share", L"\\\\server\\share\\music\\side a.flac", L"\\\\?\\UNC\\server\\share\\music\\side a.flac"},
      {"a network share's folder up", L"\\\\server\\share\\music\\..\\out", L"\\\\?\\UNC\\server\\share\\out"},
      {"a network share with forward slashes", L"//server/share/out", L"\\\\?\\UNC\\server\\share\\out"},
      {"a long path already", L"\\\\?\\C:\\music\\..\\x", L"\\\\?\\C:\\music\\..\\x"},
      {"a device", L"NUL", L"\\\\.\\NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_text(long_path(c.given)), utf8_text(c.want));
  }
}

}  // namespace
}  // namespace varnalo::core

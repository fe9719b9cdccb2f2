// The recording reader on Windows: a device or a named pipe given as a recording is
// refused at once, never read from, and a recording's name is its Unicode text, with
// what isn't text shown as replacements.
#include "core/audio/reader.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/audio/reader_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core::audio {
namespace {

// A named pipe whose server never writes: a reader that opened it as a file would wait.
class SilentPipe {
 public:
  SilentPipe()
      : name_(L"\\\\.\\pipe\\varnalo-test-" + std::to_wstring(GetCurrentProcessId())),
        h_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                            nullptr)) {}
  ~SilentPipe() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  SilentPipe(const SilentPipe&) = delete;
  SilentPipe& operator=(const SilentPipe&) = delete;
  bool made() const { return h_ != INVALID_HANDLE_VALUE; }
  std::filesystem::path path() const { return name_; }

 private:
  std::wstring name_;
  HANDLE h_;
};

// How Win32 reads a path: a device's name in a folder is the device where the system says
// so (GetFullPathNameW gives "\\.\nul"), else a name at which nothing stands.
bool read_as_device(const std::filesystem::path& path) {
  wchar_t full[MAX_PATH];
  const DWORD got = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  return got > 0 && got < MAX_PATH && std::wstring_view(full, got).starts_with(L"\\\\.\\");
}

TEST_F(ReaderTest, ADeviceOrANamedPipeIsRefusedWithoutWaiting) {
  SilentPipe pipe;
  ASSERT_TRUE(pipe.made()) << GetLastError();
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  const Case cases[] = {
      {L"NUL", "not a regular file"},
      {L"\\\\.\\NUL", "not a regular file"},
      {pipe.path(), "not a regular file"},
      {dir_ / L"nul.wav", read_as_device(dir_ / L"nul.wav") ? "not a regular file" : "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_text(c.path));
    auto r = open_recording(c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AudioError::Kind::Io);
    EXPECT_EQ(r.error().message(), "could not read " + path_text(c.path) + ": " + c.reason);
  }
}

TEST_F(ReaderTest, ANameIsItsUnicodeTextAndWhatIsNotTextIsReplaced) {
  const std::vector<std::int32_t> pair{1, -1};
  auto named = open_recording(file(wav(fmt16(), data(pair, 2)), "J\u00fcrgen \u30ec\u30b3\u30fc\u30c9.wav"));
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(ints_of(*named->read_frames(1)), pair);

  const std::filesystem::path odd = dir_ / L"side\xD800.wav";  // a lone surrogate
  const HANDLE h = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (test::under_wine()) GTEST_SKIP() << "Wine keeps no name that UTF-8 can't hold";
    FAIL() << "no file named with a lone surrogate: " << GetLastError();
  }
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "not audio at all", 16, &written, nullptr));
  CloseHandle(h);
  auto r = open_recording(odd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), path_text(dir_.path()) + "\\side\uFFFD\uFFFD\uFFFD.wav: unsupported audio: not a WAV or AIFF file");
}

}  // namespace
}  // namespace varnalo::core::audio

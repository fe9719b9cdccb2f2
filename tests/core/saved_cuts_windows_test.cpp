// The saved-cuts file on Windows: a recording's time in the 100 ns Windows keeps, counted
// from 1970; a recording's name outside the ANSI code page written as its UTF-8 and read
// back whole, and a name that is not Unicode text (a lone surrogate) refused.
#include "core/saved_cuts.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/saved_cuts_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {
namespace fs = std::filesystem;

using test::small_document;
using test::TempDir;

// Sets a file's modification time in Windows' own units: 100 ns since 1601.
void set_file_time(const fs::path& path, std::uint64_t ticks) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
  CloseHandle(h);
}

TEST(WindowsSavedCuts, TheModificationTimeIsItsNanosecondsSince1970) {
  constexpr std::uint64_t k1970 = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601
  struct Case {
    const char* name;
    std::uint64_t ticks;
    Uint128 want;
  };
  const Case cases[] = {
      {"2020-01-02 and 123,456,700 ns", k1970 + 15779232000000000ULL + 1234567ULL,
       static_cast<Uint128>(1577923200123456700ULL)},
      {"1970 itself", k1970, 0},
      {"before 1970", k1970 - 18316800ULL * 10000000ULL, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.write("side1.wav", "x");
    set_file_time(p, c.ticks);
    const auto rec = fingerprint_recording(p);
    ASSERT_TRUE(rec.has_value()) << rec.error().message();
    EXPECT_TRUE(rec->modified_ns == c.want);
  }
}

TEST(WindowsSavedCuts, ARecordingsNameIsItsUnicodeText) {
  TempDir dir;
  const fs::path recording = dir.write("J\u00fcrgen \u30ec\u30b3\u30fc\u30c9 side1.wav", "first side");
  const std::vector<fs::path> recordings{recording};
  const auto saved = new_saved_cuts(7, recordings, {});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const fs::path target = saved_cuts_path(recording);
  EXPECT_EQ(target, dir.path() / L"J\u00fcrgen \u30ec\u30b3\u30fc\u30c9 side1.wav.varnalo.json");
  ASSERT_TRUE(write_saved_cuts(target, *saved).has_value());
  EXPECT_NE(test::read_file(target).find("J\u00fcrgen \u30ec\u30b3\u30fc\u30c9 side1.wav\""), std::string::npos)
      << test::read_file(target);

  const auto back = read_saved_cuts(target);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->recordings.at(0).path.native(), recording.native());
  EXPECT_EQ(check_recordings(**back, recordings), std::nullopt);
  EXPECT_EQ(saved_release_for(recordings), 7u);
}

TEST(WindowsSavedCuts, ANameThatIsNotUnicodeIsRefused) {
  SavedCuts s = small_document();
  s.recordings[0].path = fs::path(L"C:\\music\\side\xD800.wav");
  const auto text = serialize_saved_cuts(s);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, SavedCutsError::Kind::NotText);
}

}  // namespace
}  // namespace varnalo::core

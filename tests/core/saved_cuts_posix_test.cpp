// The saved-cuts file where the system is POSIX: reads, writes and moves through the
// system-call seam (choppy and failing reads, a full disk, no no-replace rename, another
// run writing meanwhile), nanosecond times, files a reader must not wait on, and paths
// that are not text.
#include "core/saved_cuts.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/core/saved_cuts_fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {
namespace fs = std::filesystem;

using test::fnv_hex;
using test::kSmallDocument;
using test::patterned;
using test::read_file;
using test::small_document;
using test::TempDir;

TEST(FingerprintRecording, TheModificationTimeKeepsItsNanoseconds) {
  TempDir dir;
  const fs::path p = dir.write("side1.wav", "x");
  using std::chrono::nanoseconds;
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_time<nanoseconds>{
                             std::chrono::sys_days{std::chrono::year{2020} / 1 / 2}} +
                         nanoseconds{123}));
  const auto rec = fingerprint_recording(p);
  ASSERT_TRUE(rec.has_value()) << rec.error().message();
  EXPECT_TRUE(rec->modified_ns == static_cast<Uint128>(1577923200000000123ULL));
}

TEST(FingerprintRecording, ReadsThroughTheSystemCallSeam) {
  TempDir dir;
  const std::string bytes = patterned(5000);
  const fs::path p = dir.write("rec.wav", bytes);
  {
    ScopedSysCalls restore;
    test::g_choppy_reads = 0;
    sys_calls().pread = test::choppy_pread;
    const auto rec = fingerprint_recording(p);
    ASSERT_TRUE(rec.has_value()) << rec.error().message();
    EXPECT_EQ(rec->hash, fnv_hex(bytes + bytes));
  }
  ScopedSysCalls restore;
  sys_calls().pread = test::pread_with_io_error;
  const auto failed = fingerprint_recording(p);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not read " + p.string() + ": input/output error");
}

TEST(FingerprintRecording, TheSizeIsTheOpenedFilesToo) {
  // The recording is replaced by a longer file just after it is opened: the fingerprint is
  // the opened file's alone, its size with its bytes.
  TempDir dir;
  static fs::path recording, replacement;
  recording = dir.write("rec.wav", "abc");
  replacement = dir.write("new.wav", "a longer recording");
  ScopedSysCalls restore;
  sys_calls().open = [](const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (recording == path) fs::rename(replacement, recording);
    return fd;
  };
  const auto rec = fingerprint_recording(recording);
  ASSERT_TRUE(rec.has_value()) << rec.error().message();
  EXPECT_EQ(rec->size, 3U);
  EXPECT_EQ(rec->hash, "acc6223fa5a41b95");
}

TEST(SavedCutsDocument, RefusesPathsThatAreNotText) {
  SavedCuts s = small_document();
  s.recordings[0].path = fs::path(std::string("/music/\xff.wav"));
  const auto text = serialize_saved_cuts(s);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, SavedCutsError::Kind::NotText);
}

TEST(ReadSavedCuts, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  for (const auto& [name, kind] : {std::pair{"endless file", test::Hostile::EndlessFile},
                                   std::pair{"FIFO", test::Hostile::Fifo}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path path = dir.path() / "side1.wav.varnalo.json";
    make_hostile(kind, path);
    const auto read = read_saved_cuts(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, SavedCutsError::Kind::Io);
    EXPECT_EQ(read.error().reason(), "not a regular file");
    EXPECT_EQ(read.error().message(), "could not read " + path.string() + ": not a regular file");
  }
}

TEST(FingerprintRecording, ARecordingThatIsNotARegularFileIsAnError) {
  TempDir dir;
  for (const auto& [kind, want] : {std::pair{test::Hostile::Fifo, "not a regular file"},
                                   std::pair{test::Hostile::EndlessFile, "not a regular file"}}) {
    SCOPED_TRACE(want);
    const fs::path path = dir.path() / ("side" + std::to_string(static_cast<int>(kind)) + ".wav");
    make_hostile(kind, path);
    const auto rec = fingerprint_recording(path);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().reason(), want);
  }
}

TEST(WriteSavedCuts, AFailingWriteOrFlushKeepsTheOldContentAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path target = dir.write("side1.wav.varnalo.json", "old");
  ASSERT_TRUE(write_saved_cuts(target, small_document()).has_value());
  // A failing flush or write keeps the old content.
  for (const char* step : {"write", "flush"}) {
    SCOPED_TRACE(step);
    ScopedSysCalls restore;
    if (std::string(step) == "write") {
      sys_calls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
      };
    }
    if (std::string(step) == "flush") {
      sys_calls().fsync = [](int) {
        errno = ENOSPC;
        return -1;
      };
    }
    const auto r = write_saved_cuts(target, small_document());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "could not write " + target.string() + ": no space left on device");
    EXPECT_EQ(read_file(target), kSmallDocument);
    EXPECT_EQ(dir.names(),
              std::vector<std::string>{"side1.wav.varnalo.json"});
  }

}

TEST(TakeOverLegacySavedCuts, MovesTheOldFileAlsoWithoutANoReplaceRename) {
  // Some network shares offer no no-replace rename.
  {
    ScopedSysCalls restore;
    sys_calls().renameat_noreplace = test::rename_noreplace_not_offered;
    TempDir dir;
    const fs::path rec = dir.write("side1.wav", "x");
    take_over_legacy_saved_cuts(rec);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"side1.wav"});

    dir.write("side1.wav.varnal.json", "legacy");
    take_over_legacy_saved_cuts(rec);
    EXPECT_EQ(read_file(dir.path() / "side1.wav.varnalo.json"), "legacy");
    EXPECT_FALSE(fs::exists(dir.path() / "side1.wav.varnal.json"));

    dir.write("side1.wav.varnal.json", "older");
    take_over_legacy_saved_cuts(rec);
    EXPECT_EQ(read_file(dir.path() / "side1.wav.varnalo.json"), "legacy");
    EXPECT_EQ(read_file(dir.path() / "side1.wav.varnal.json"), "older");
  }
  TempDir dir;
  const fs::path rec = dir.write("side1.wav", "x");
  dir.write("side1.wav.varnal.json", "older");

  // Housekeeping: a refused move is no failure and leaves the old file where it is.
  ScopedSysCalls restore;
  sys_calls().renameat_noreplace = test::renameat_across_devices;
  take_over_legacy_saved_cuts(rec);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"side1.wav", "side1.wav.varnal.json"}));
}

// The calls in use before a test slowed the moves down.
SysCalls g_unhurried;

// Another run saves its cuts under the new name while the move is under way.
template <int (*SysCalls::*move)(int, const char*, const char*)>
int while_another_run_saves(int dir, const char* from, const char* to) {
  test::write_file(test::path_at(dir, to), "newer");
  return (g_unhurried.*move)(dir, from, to);
}

TEST(TakeOverLegacySavedCuts, NeverReplacesAFileWrittenDuringTheMove) {
  TempDir dir;
  const fs::path rec = dir.write("side1.wav", "x");
  dir.write("side1.wav.varnal.json", "legacy");
  ScopedSysCalls restore;
  g_unhurried = sys_calls();
  // Either move the takeover may use meets the newer file.
  sys_calls().renameat = while_another_run_saves<&SysCalls::renameat>;
  sys_calls().renameat_noreplace = while_another_run_saves<&SysCalls::renameat_noreplace>;
  take_over_legacy_saved_cuts(rec);
  EXPECT_EQ(read_file(dir.path() / "side1.wav.varnalo.json"), "newer");
  EXPECT_EQ(read_file(dir.path() / "side1.wav.varnal.json"), "legacy");
}

}  // namespace
}  // namespace varnalo::core

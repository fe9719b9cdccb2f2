// Two export runs into one folder on POSIX, with its lock (taken, or taken by another
// export after a move) and without.
#include "core/export/run.h"

#include <sys/file.h>

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// A second run started between the first one's verification and its first move.
TEST_F(ExportRun, ASecondExportBeforeTheFirstMoveIsRefusedAndTheFirstCompletes) {
  if (!test::require_programs({"flac"})) return;
  for (bool second_overwrites : {false, true}) {
    SCOPED_TRACE(second_overwrites ? "with overwrite" : "without overwrite");
    stdfs::remove_all(out_ / "Artist");
    std::optional<std::expected<ExportSummary, ExportError>> second;
    RenameStop stop(1, [&] {
      ExportOptions options = options_;
      options.overwrite = second_overwrites;
      second = export_tracks(report_, release_, options);
      return true;
    });
    auto first = export_tracks(report_, release_, options_);
    expect_second_refused(first, second);
  }
}

// Where the file system offers no folder lock (an NFS share without its lock service),
// nothing tells an interrupted run's leftover from a live run's file: either stays.
TEST_F(ExportRun, WithoutTheLockAFileInTheWayIsLeftAloneAndNamed) {
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  stdfs::create_directories(album());
  struct Case {
    const char* name;
    const char* in_the_way;
    const char* final_name;
  };
  const Case cases[] = {
      {"the first track's temporary name", ".01 Song A1.flac.part.flac", "01 Song A1.flac"},
      {"a later track's, the others written", ".05 Song B1.flac.part.flac", "05 Song B1.flac"},
      {"the cover's, every track written", ".folder.jpg.part", "folder.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(album() / c.in_the_way, {'m', 'i', 'n', 'e'});
    const auto before = snapshot(out_);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), in_the_way(album() / c.final_name, album() / c.in_the_way));
    EXPECT_EQ(snapshot(out_), before);  // the file in the way included
    stdfs::remove(album() / c.in_the_way);
  }
}

TEST_F(ExportRun, WithoutTheLockASecondExportFailsAndTheFirstCompletes) {
  if (!test::require_programs({"flac"})) return;
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  // One worker: the first run has written its first track, and no other, when it
  // reports the second.
  ScopedThreadCalls one_processor;
  thread_calls().processors = []() -> size_t { return 1; };
  struct Sink : ProgressSink {
    std::function<void()> on_second_write;
    std::atomic<int> writes{0};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e) && ++writes == 2 && on_second_write) {
        on_second_write();
      }
    }
    bool cancelled() override { return false; }
  };
  for (bool during_write : {true, false}) {
    SCOPED_TRACE(during_write ? "during the write pass" : "before the first move");
    stdfs::remove_all(out_ / "Artist");
    std::optional<std::expected<ExportSummary, ExportError>> second;
    auto start_second = [&] { second = export_tracks(report_, release_, options_); };
    Sink sink;
    if (during_write) sink.on_second_write = start_second;
    RenameStop stop(1, [&] {
      if (!during_write) start_second();
      return true;
    });
    auto first = export_tracks_with_progress(report_, release_, options_, sink);
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().message(),
              in_the_way(album() / "01 Song A1.flac", album() / ".01 Song A1.flac.part.flac"));
    ASSERT_TRUE(first) << first.error().message();
    for (const auto& [name, frames] : kAlbumTracks) {
      EXPECT_TRUE(whole_track(album() / name, frames)) << name;
    }
    EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());  // nothing hidden left
  }
}

// A run that locked the album folder on finding an interrupted export's file acts in that
// folder, whatever happens to its name. Moved away right after, and another made at its
// name holding another export's unfinished file and that export's lock, the run clears its
// own folder's leftover, writes its tracks there, and leaves the other folder as it was.
TEST_F(ExportRun, ARunActsInTheFolderItLockedWhateverHappensToItsName) {
  stdfs::create_directories(album());
  const stdfs::path leftover = album() / ".01 Song A1.flac.part.flac";
  write_bytes(leftover, {'o', 'l', 'd'});
  static stdfs::path album_path, moved_path;
  static int other_export = -1;
  album_path = album();
  moved_path = out_ / "Artist" / "moved";
  other_export = -1;
  ScopedSysCalls restore;
  sys_calls().flock = [](int fd, int op) {
    const int rc = ::flock(fd, op);
    if (rc == 0 && other_export < 0) {
      stdfs::rename(album_path, moved_path);
      stdfs::create_directory(album_path);
      write_bytes(album_path / ".01 Song A1.flac.part.flac", {'t', 'h', 'e', 'i', 'r', 's'});
      other_export = ::open(album_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (other_export >= 0) (void)::flock(other_export, LOCK_EX | LOCK_NB);
    }
    return rc;
  };
  auto r = export_tracks(report_, release_, options_);
  ASSERT_GE(other_export, 0);
  ::close(other_export);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->left.removed, std::vector<stdfs::path>{leftover});
  using Files = std::map<std::string, std::vector<uint8_t>>;
  EXPECT_EQ(snapshot(album()), (Files{{".01 Song A1.flac.part.flac", {'t', 'h', 'e', 'i', 'r', 's'}}}));
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_TRUE(whole_track(moved_path / name, frames)) << name;
  }
  EXPECT_EQ(snapshot(moved_path).size(), kAlbumTracks.size());  // the leftover went
}

}  // namespace
}  // namespace varnalo::core::export_

// Two export runs into one folder on Windows: the album folder a run holds can't be moved
// away from under it, and a folder another export holds locked refuses a second one.
#include "core/export/run.h"

#include "tests/core/export/run_fixture_windows.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// A handle on a folder as another export holds its lock: the right to delete the folder,
// shared with no one, so that no one may rename or remove it, or take the same lock.
struct LockedByAnotherExport : test::HeldByAnother {
  explicit LockedByAnotherExport(const stdfs::path& folder)
      : HeldByAnother(folder, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE | FILE_READ_ATTRIBUTES) {}
};

// The run acts in the album folder it locked: while it writes there, the folder (and on
// Windows itself a folder above it) can't be moved away and another put at its name, and
// it ends with every track in that folder.
TEST_F(ExportRun, ARunActsInTheFolderItLockedWhichCanNotBeMovedMeanwhile) {
  if (!require_programs({"flac"})) return;
  FirstWriteSink sink;
  struct Move {
    const char* name;
    stdfs::path from, to;
    bool tried = false;
    bool moved = false;
    DWORD error = 0;
  };
  std::vector<Move> moves = {{"the album folder", album(), out_ / "Artist" / "moved"}};
  // Wine lets a folder above an open one be moved, and then finds the open one by its old
  // path: there a run can't act in the folder it holds after such a move.
  if (!under_wine()) moves.push_back({"the artist's folder", out_ / "Artist", out_ / "moved"});
  sink.on_first_write = [&] {
    for (Move& m : moves) {
      m.tried = true;
      m.moved = ::MoveFileExW(m.from.c_str(), m.to.c_str(), 0) != 0;
      m.error = ::GetLastError();
    }
  };
  auto r = export_tracks_with_progress(report_, release_, options_, sink);
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(m.tried);
    EXPECT_FALSE(m.moved);
    EXPECT_TRUE(m.error == ERROR_SHARING_VIOLATION || m.error == ERROR_ACCESS_DENIED) << m.error;
  }
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
  // Let go once the run has ended.
  EXPECT_TRUE(::MoveFileExW(album().c_str(), (out_ / "Artist" / "moved").c_str(), 0)) << ::GetLastError();
}

// Another export holds the album folder's lock: a run into it stops before it writes
// anything, a run with --overwrite over a track there too; once the lock is let go, the
// run goes through.
TEST_F(ExportRun, AFolderAnotherExportHoldsLockedRefusesTheRunUntilItIsLetGo) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite over an old track" : "without overwrite");
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    if (overwrite) write_bytes(album() / "01 Song A1.flac", {'o', 'l', 'd'});
    options_.overwrite = overwrite;
    const auto before = snapshot(out_);
    LockedByAnotherExport other(album());
    ASSERT_TRUE(other.held()) << ::GetLastError();
    auto refused = export_tracks(report_, release_, options_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "another export is writing into " + path_text(album()) + "; try again when it has finished");
    // Looked at once the lock is let go: Wine lists no folder another handle may delete.
    other.let_go();
    EXPECT_EQ(snapshot(out_), before);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_GT(read_bytes(album() / "01 Song A1.flac").size(), 3u);
    EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
  }
}

}  // namespace
}  // namespace varnalo::core::export_

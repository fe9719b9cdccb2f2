// The export run's commit on Windows while another program (a player) holds an old track
// open, which no one may replace then: waited for, and where it stays open, one line and
// nothing lost.
#include "core/export/run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/core/export/run_fixture_windows.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

constexpr const char* kInUse = "another program has it open; close that program and try again";

// The old tracks an --overwrite replaces, each holding three bytes.
void put_old_tracks(const stdfs::path& album) {
  stdfs::create_directories(album);
  for (const auto& [name, frames] : kAlbumTracks) write_bytes(album / text_path(name), {'o', 'l', 'd'});
}

std::uintmax_t size_of(const stdfs::path& path) {
  std::error_code err;
  const std::uintmax_t size = stdfs::file_size(path, err);
  return err ? 0 : size;
}

// The player lets go while the run waits for the track: the run replaces it like the
// others, and leaves nothing hidden.
TEST_F(ExportRun, AnOldTrackAPlayerHoldsIsWaitedForUntilItLetsGo) {
  if (!require_programs({"flac"})) return;
  put_old_tracks(album());
  options_.overwrite = true;
  const stdfs::path first = album() / "01 Song A1.flac", held = album() / "03 Song A3.flac";
  HeldByAPlayer player(held);
  ASSERT_TRUE(player.held()) << ::GetLastError();
  // Once the run has replaced the first track, it is at the held one soon after.
  std::atomic<bool> waited{false};
  std::jthread let_go([&](std::stop_token stop) {
    // By their sizes: a file read here would be held as the player holds one.
    while (!stop.stop_requested() && size_of(first) == 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    waited = size_of(held) == 3;
    player.let_go();
  });
  auto r = export_tracks(report_, release_, options_);
  let_go.request_stop();
  let_go.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(waited) << "the held track was replaced while the player held it";
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
}

// The player keeps the track open: the run stops with one line naming it, every old track
// is back under its name, and what can't be cleared while the player holds it is named;
// once the player has let go the next run replaces them all.
TEST_F(ExportRun, AnOldTrackAPlayerKeepsOpenStopsTheOverwriteAndLosesNothing) {
  if (!require_programs({"flac"})) return;
  put_old_tracks(album());
  options_.overwrite = true;
  const stdfs::path held = album() / "03 Song A3.flac";
  HeldByAPlayer player(held);
  ASSERT_TRUE(player.held()) << ::GetLastError();
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().joined(), "could not write " + path_text(held) + ": " + kInUse);
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_EQ(read_bytes(album() / text_path(name)), (std::vector<uint8_t>{'o', 'l', 'd'})) << name;
  }
  // Every hidden name left is one the notes give.
  const LeftBehind& left = r.error().left;
  std::vector<stdfs::path> named;
  for (const auto* paths : {&left.not_removed, &left.waiting, &left.not_ours}) {
    named.insert(named.end(), paths->begin(), paths->end());
  }
  for (const auto& [name, bytes] : snapshot(album())) {
    if (name.starts_with(".")) {
      EXPECT_NE(std::find(named.begin(), named.end(), album() / text_path(name)), named.end())
          << name << " is left, and no note names it";
    }
  }

  player.let_go();
  auto again = export_tracks(report_, release_, options_);
  ASSERT_TRUE(again) << again.error().message();
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
}

}  // namespace
}  // namespace varnalo::core::export_

// The export run's commit and rollback: old files kept until success and put back after a
// failure, whatever another program does meanwhile.
#include "core/export/run.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/base/folder.h"
#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

TEST_F(ExportRun, OverwriteReplacesAndRestoresOnFailure) {
  stdfs::create_directories(album());
  write_bytes(album() / "01 Song A1.flac", {'o', 'l', 'd'});
  options_.overwrite = true;
  // A folder at the last track's path: it is not set aside, so its move fails.
  stdfs::create_directory(album() / "06 Song B2.flac");
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  EXPECT_EQ(r.error().path, album() / "06 Song B2.flac");
  EXPECT_EQ(snapshot(out_), before);

  stdfs::remove(album() / "06 Song B2.flac");
  auto ok = export_tracks(report_, release_, options_);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_GT(read_bytes(album() / "01 Song A1.flac").size(), 3u);
  EXPECT_FALSE(stdfs::exists(album() / ".01 Song A1.flac.old.part"));
}

// Old tracks and an old cover under every final name. Where the folder can't replace an
// open file (Wine, FAT), each old one moves aside before the new one takes its name, and a
// rollback moves the new one back to its temporary name before the old one returns: on both
// ways every old file is replaced, or is back with its bytes, and no hidden name stays.
TEST_F(ExportRun, AnOverwriteReplacesEveryOldFileOrPutsEachBackWithNothingHiddenLeft) {
  if (!require_programs({"flac"})) return;
  if (under_wine()) {
    auto folder = Folder::open(out_);
    ASSERT_TRUE(folder) << folder.error().message();
    ASSERT_FALSE(folder->replaces_open_files()) << "this test is meant to show the move-aside way under Wine";
  }
  struct Case {
    const char* name;
    const char* folder_at;  // a folder under this final name makes its move fail, or none
  };
  const Case cases[] = {
      {"every old file is replaced", nullptr},
      {"the last track fails after the ones before it replaced theirs", "06 Song B2.flac"},
      {"the cover fails after every track replaced its old one", "folder.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.overwrite = true;
    options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    std::vector<std::string> finals;
    for (const auto& [name, frames] : kAlbumTracks) finals.push_back(name);
    finals.push_back("folder.jpg");
    for (const std::string& name : finals) {
      if (c.folder_at != nullptr && name == c.folder_at) {
        stdfs::create_directory(album() / text_path(name));
      } else {
        write_bytes(album() / text_path(name), {'o', 'l', 'd'});
      }
    }
    const auto before = snapshot(out_);

    auto r = export_tracks(report_, release_, options_);
    if (c.folder_at != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
      EXPECT_EQ(r.error().path, album() / text_path(c.folder_at));
      EXPECT_TRUE(r.error().left.empty()) << r.error().message();
      EXPECT_EQ(snapshot(out_), before);  // old bytes under every name, no temporary
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    for (const auto& [name, frames] : kAlbumTracks) {
      EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
    }
    EXPECT_EQ(read_bytes(album() / "folder.jpg"), options_.cover->data);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : snapshot(album())) names.push_back(name);
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(names, finals);  // nothing hidden left beside them
  }
}

TEST_F(ExportRun, ATargetThatAppearsDuringTheWritePassIsNeverReplaced) {
  struct Sink : ProgressSink {
    stdfs::path plant;
    std::atomic<bool> planted{false};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e) && !planted.exchange(true)) {
        std::ofstream(plant) << "someone else's";
      }
    }
    bool cancelled() override { return false; }
  } sink;
  sink.plant = album() / "05 Song B1.flac";
  auto r = export_tracks_with_progress(report_, release_, options_, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write " + path_text(sink.plant) + ": " +
                                     std::make_error_code(std::errc::file_exists).message());
  auto after = snapshot(out_);
  // keep.txt, the two folders (not empty, so kept) and the planted file, nothing else.
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(read_bytes(sink.plant), (std::vector<uint8_t>{'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
}

}  // namespace
}  // namespace varnalo::core::export_

// The export run's commit and rollback: old files kept until success and put back after a
// failure, whatever another program does meanwhile.
#include "core/export/run.h"

#include <fstream>
#include <system_error>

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

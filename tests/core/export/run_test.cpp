// The export run: what it writes, the level pass, cancelling, and failures of the write
// pass.
#include "core/export/run.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// Runs the whole export against two sides and checks the result with flac and metaflac, so a
// mistake shared by the writer and this project's own reader can't hide. It returns early when
// either program isn't available.
TEST_F(ExportRun, WritesVerifiedTaggedFilesAndCovers) {
  if (!require_programs({"flac", "metaflac"})) return;
  // The false flag makes this a JPEG, which is where folder.jpg and the image/jpeg type below come
  // from. The bytes needn't form a whole image, because the export doesn't decode it.
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  auto summary = export_tracks(report_, release_, options_);
  ASSERT_TRUE(summary) << summary.error().message();
  std::vector<std::string> names;
  for (const auto& t : summary->tracks) names.push_back(name_text(t.path));
  // Numbers run on through the sides, and the hidden audio takes one of its own: three tracks on
  // side A, then 04 for the hidden file, so side B starts at 05.
  EXPECT_EQ(names, (std::vector<std::string>{"01 Song A1.flac", "02 Song A2.flac", "03 Song A3.flac",
                                             "04 Untitled.flac", "05 Song B1.flac", "06 Song B2.flac"}));
  EXPECT_FALSE(summary->gain_db);
  EXPECT_FALSE(summary->true_peak);
  EXPECT_TRUE(summary->tracks[3].hidden);
  EXPECT_EQ(summary->tracks[4].frames, 14900u);
  EXPECT_EQ(summary->cover_files, (std::vector<stdfs::path>{album() / "folder.jpg"}));
  EXPECT_EQ(read_bytes(album() / "folder.jpg"), options_.cover->data);

  for (const auto& t : summary->tracks) {
    // flac -t decodes the whole file and checks the audio against the MD5 sum in its header, so it
    // catches wrong samples as well as broken framing.
    auto r = run_checker("flac -t -s " + checker_path(t.path));
    EXPECT_EQ(r.status, 0) << t.path << r.out;
  }
  auto tags = run_checker("metaflac --export-tags-to=- " + checker_path(album() / "05 Song B1.flac"));
  // The tag holds the plain number 5, while the file name pads it to 05.
  EXPECT_NE(tags.out.find("TRACKNUMBER=5"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("TRACKTOTAL=6"), std::string::npos) << tags.out;
  auto pic = run_checker("metaflac --list --block-type=PICTURE " + checker_path(album() / "01 Song A1.flac"));
  EXPECT_NE(pic.out.find("MIME type: image/jpeg"), std::string::npos) << pic.out;

  // The hidden file holds side A from its last track's end to the hidden audio's end.
  auto raw = dir_ / "hidden.raw";
  // Raw 16-bit little-endian output has no header, so the decoded file can be compared with the
  // source samples byte for byte.
  run_checker("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + checker_path(raw) +
              " " + checker_path(album() / "04 Untitled.flac"));
  auto want = test::audio::le_samples(testing::test_signal(40000, 2, 16, 1), 2);
  // A stereo 16-bit frame takes 4 bytes, so the wanted part starts at byte 30000 * 4 = 120000.
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte lists.
  EXPECT_TRUE(read_bytes(raw) == std::vector<uint8_t>(want.begin() + 30000 * 4, want.end()));

  // No temporary or set-aside file is left behind.
  for (const auto& [name, bytes] : snapshot(out_)) {
    EXPECT_FALSE(name_text(text_path(name)).starts_with(".")) << name;
  }
}

TEST_F(ExportRun, WavExportReadsBack) {
  if (!require_programs({"ffprobe", "sox"})) return;
  options_.flac = false;
  auto summary = export_tracks(report_, release_, options_);
  ASSERT_TRUE(summary) << summary.error().message();
  auto probe = run_checker("ffprobe -v error -show_entries format_tags=title,track -of default=nw=1 " +
                           checker_path(album() / "02 Song A2.wav"));
  EXPECT_EQ(probe.status, 0);
  EXPECT_NE(probe.out.find("Song A2"), std::string::npos) << probe.out;
  // sox --i -s prints samples per channel, so 9000 is a number of frames and isn't doubled for
  // stereo.
  auto soxi = run_checker("sox --i -s " + checker_path(album() / "02 Song A2.wav"));
  EXPECT_EQ(std::stoul(soxi.out), 9000u);
}

TEST_F(ExportRun, NoSidesGivesAnEmptySummary) {
  report_.sides.clear();
  // A cover is set on purpose: with no tracks to go with it, no cover file may be written either.
  options_.cover = discogs::CoverArt{{0xFF, 0xD8}, false};
  auto summary = export_tracks(report_, release_, options_);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->tracks.empty());
  EXPECT_TRUE(summary->cover_files.empty());
  EXPECT_EQ(snapshot(out_).size(), 1u);
}

TEST(AlbumGain, FromThePeaks) {
  struct Case {
    const char* name;
    std::vector<double> peaks;
    // Empty when there is nothing to apply: no peak, only silence, or a peak already at the
    // target.
    std::optional<double> db;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"silence", {0.0, 0.0}, std::nullopt},
      {"no sides", {}, std::nullopt},
      {"exactly -1 dBFS", {std::pow(10.0, -1.0 / 20.0)}, std::nullopt},
      {"half scale", {0.2, 0.5}, 5.02},
      {"a true peak above full scale", {1.2, nan}, -2.58},
      {"NaN is skipped", {nan, 0.5}, 5.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = album_gain(c.peaks);
    ASSERT_EQ(g.has_value(), c.db.has_value());
    if (g) {
      EXPECT_DOUBLE_EQ(g->db, *c.db);
      // The factor may come from the unrounded gain, so it is held only to half of a 0.01 dB step.
      // For a peak of 1.2 the exact gain is about -2.5836 dB, 0.0036 away from the reported -2.58.
      EXPECT_NEAR(20 * std::log10(g->factor), g->db, 0.005);
    }
  }
}

TEST_F(ExportRun, NormalisesTheAlbumAsOne) {
  if (!require_programs({"flac"})) return;
  options_.normalize = true;
  options_.to_24_bit = true;
  struct Sink : ProgressSink {
    // Atomic because the export uses worker threads, and report() may be called from them.
    std::atomic<int> measuring{0}, writing{0};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<MeasuringLevels>(e)) ++measuring;
      if (std::holds_alternative<WritingTrack>(e)) ++writing;
    }
    bool cancelled() override { return false; }
  } sink;
  auto summary = export_tracks_with_progress(report_, release_, options_, sink);
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_TRUE(summary->gain_db);
  EXPECT_GT(*summary->gain_db, 0.0);
  // The level pass is reported once for the album, not once for each side, while the write pass
  // reports each of the six files, the hidden one included.
  EXPECT_EQ(sink.measuring.load(), 1);
  EXPECT_EQ(sink.writing.load(), 6);
  for (const auto& t : summary->tracks) {
    EXPECT_EQ(t.bits, 24);
    EXPECT_TRUE(t.dithered);
  }
  auto r = run_checker("flac -t -s " + checker_path(summary->tracks[0].path));
  EXPECT_EQ(r.status, 0) << r.out;
}

// Both sides are made to fail in the level pass. The error must name side A's recording, so the
// answer doesn't depend on which side fails first in time.
TEST_F(ExportRun, LevelPassFailureOfTheLowestSideCreatesNothing) {
  options_.normalize = true;
  report_.sides[0].end_frame = 50000;  // past both recordings
  report_.sides[0].hidden.reset();
  report_.sides[1].end_frame = 60000;
  // Takes in the whole test folder, not just the output folder, so a file left anywhere beside the
  // recordings would show up too.
  auto before = snapshot(dir_.path());
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Audio);
  EXPECT_EQ(r.error().message(), path_text(rec_a_) + ": damaged audio file: the file ends before the track does");
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// B1 is the fifth of six files, so other tracks may already be written, or still be in progress,
// when it fails. All of them have to be taken back.
TEST_F(ExportRun, AFailingJobInTheMiddleLeavesTheFolderAsItWas) {
  report_.sides[1].tracks[0].end_frame = 31000;  // B1 runs past its recording
  // A file that was there before the run: the rollback may remove only what the export itself
  // made.
  write_bytes(out_ / "Artist.txt", {'o', 'l', 'd'});
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), path_text(rec_b_) + ": damaged audio file: the file ends before the track does");
  EXPECT_EQ(snapshot(out_), before);  // no .part file, no new folder, old files unchanged
}

TEST_F(ExportRun, Cancelling) {
  struct Sink : ProgressSink {
    size_t cancel_after = 0;  // write reports seen before cancelled() answers true
    std::atomic<size_t> reports{0};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e)) ++reports;
    }
    // The answer depends on the reports counted so far, so a limit of 0 cancels at the very first
    // question and a limit of 6 only after all six tracks have reported.
    bool cancelled() override { return reports.load() >= cancel_after; }
  };
  struct Case {
    const char* name;
    size_t cancel_after;
  };
  // The second case is the late one: every track has been reported, yet a cancel at that point
  // must still undo the whole export.
  for (const Case& c : {Case{"from the start", 0}, Case{"after the write pass", 6}}) {
    SCOPED_TRACE(c.name);
    Sink sink;
    sink.cancel_after = c.cancel_after;
    auto before = snapshot(out_);
    auto r = export_tracks_with_progress(report_, release_, options_, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled; nothing written");
    EXPECT_EQ(sink.reports.load(), c.cancel_after);
    EXPECT_EQ(snapshot(out_), before);
  }
}

TEST_F(ExportRun, ACoverTooLargeIsRefusedBeforeAnyFolderIsMade) {
  // 16 * 1024 * 1024 is 2^24 bytes, one more than a FLAC block's 24-bit length can hold, even
  // before the picture fields are added.
  options_.cover = discogs::CoverArt{std::vector<uint8_t>(16 * 1024 * 1024, 0), false};
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Tag);
  // The message names the output folder and no track, because the cover is refused before work on
  // single files begins.
  EXPECT_EQ(r.error().message(),
            "could not tag " + path_text(out_) + ": cover art: a tag block is over FLAC's 16 MB limit");
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AWorkerThatCannotStartIsOneErrorLineAndARollback) {
  // The replacement below is set in state reached through thread_calls(), which outlives this
  // test, so it must be put back for the tests that follow.
  ScopedThreadCalls restore;
  // Fails every start with a fixed error, which brings the failure about without using up the
  // machine's threads.
  thread_calls().start = [](std::function<void()>) -> std::expected<std::jthread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Thread);
  EXPECT_EQ(r.error().chain().joined(),
            "cannot start a worker thread: " +
                std::make_error_code(std::errc::resource_unavailable_try_again).message());
  EXPECT_EQ(snapshot(out_), before);  // the folders it made are gone again
}

TEST_F(ExportRun, AnOutputPathTooLongDownTheTreeTakesBackEveryFolderItMade) {
  if (under_wine()) {
    GTEST_SKIP() << "Wine reaches a folder through its path on the machine it runs on, which can't be "
                    "longer than that machine's 4096 bytes";
  }
  // Folders of 200-character names, well past the longest path the system opens.
  stdfs::path deep = out_;
  while (deep.native().size() < kLongestPath + 1000) deep /= std::string(200, 'd');
  // The loop only builds the path in memory; the export has to create the folders. Each name has
  // 200 characters, short enough by itself, so it is the length of the whole path that fails.
  options_.output_dir = deep;
  const auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  // Only the system's error text at the end is compared, since the path in front of it is very
  // long.
  EXPECT_TRUE(r.error().message().ends_with(": " + std::make_error_code(std::errc::filename_too_long).message()))
      << r.error().message();
  EXPECT_EQ(snapshot(out_), before);
}

}  // namespace
}  // namespace varnalo::core::export_

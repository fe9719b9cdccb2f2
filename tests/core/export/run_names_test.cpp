// The export run's look at what stands at the names it would write: a recording is never a
// target, and a name that stands in the way stops the run before anything is made.
#include "core/export/run.h"

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

TEST_F(ExportRun, WithoutOverwriteExistingTargetsStopItBeforeAnythingIsMade) {
  stdfs::create_directories(album());
  write_bytes(album() / "03 Song A3.flac", {'x'});
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Exists);
  EXPECT_EQ(r.error().paths, (std::vector<stdfs::path>{album() / "03 Song A3.flac"}));
  EXPECT_EQ(snapshot(out_), before);
}

// Tracks an earlier run named like the hidden files of others (a title gave it) are never
// taken for an interrupted export's files: the run stops before it touches anything.
TEST_F(ExportRun, ATrackNamedLikeAHiddenFileIsNeverTakenForALeftover) {
  options_.template_ = *parse_template("{albumartist}/{year} - {album}/{title}.{ext}");
  release_.tracks[1].title = ".Song A1.flac.part";
  stdfs::create_directories(album());
  write_bytes(album() / "Song A1.flac", {'o', 'n', 'e'});
  write_bytes(album() / ".Song A1.flac.part.flac", {'t', 'w', 'o'});
  const auto before = snapshot(out_);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite" : "without overwrite");
    options_.overwrite = overwrite;
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "template '{albumartist}/{year} - {album}/{title}.{ext}' can name a track "
              "'.Song A1.flac.part.flac', which has the form of the hidden names an export keeps "
              "its unfinished files and old tracks under");
    EXPECT_TRUE(r.error().left.empty());
    EXPECT_EQ(snapshot(out_), before);
  }
}

TEST_F(ExportRun, ARecordingIsNeverATarget) {
  // The side-A recording saved in the output folder under the name track 1 gets, and
  // under the hidden names the cover is written at first and an old track is kept at.
  options_.flac = false;
  options_.template_ = *parse_template("{title}.{ext}");
  stdfs::copy_file(rec_a_, out_ / "Song A1.wav");
  stdfs::copy_file(rec_a_, out_ / ".folder.jpg.part");
  stdfs::copy_file(rec_a_, out_ / ".Song A1.wav.old.part");
  struct Case {
    const char* name;
    bool overwrite;
    stdfs::path recording;  // as the report names it
    bool cover;
    stdfs::path found_at;  // the first name of another file that holds its bytes
  };
  // The recording itself under another spelling is no other file: the error names it once.
  const Case cases[] = {
      {"without overwrite", false, out_ / "Song A1.wav", false, {}},
      {"with overwrite", true, out_ / "Song A1.wav", false, {}},
      {"named with a detour", true, out_ / "Artist" / ".." / "Song A1.wav", false, {}},
      {"named from its own folder", true, out_ / "." / "Song A1.wav", false, {}},
      {"at the cover's temporary name", true, out_ / ".folder.jpg.part", true, out_ / "Song A1.wav"},
      {"at an old track's set-aside name", true, out_ / ".Song A1.wav.old.part", false, out_ / "Song A1.wav"},
  };
  const auto before = snapshot(out_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report_.files[0].path = c.recording;
    options_.overwrite = c.overwrite;
    options_.cover.reset();
    if (c.cover) options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "an output file would replace the recording " + path_text(c.recording) +
                                       (c.found_at.empty() ? "" : ", found at " + path_text(c.found_at)) +
                                       "; choose another output folder or template");
    EXPECT_EQ(snapshot(out_), before);
  }
}

// Where a file system gives each spelling of a name its own number, the recording under
// another spelling of a track's name is another number: a file on the recording's device
// that holds its bytes is taken for it. One that differs in a byte is an old track like
// any other.
TEST_F(ExportRun, AFileHoldingARecordingsBytesIsTakenForIt) {
  options_.flac = false;
  options_.overwrite = true;
  const std::vector<uint8_t> bytes = read_bytes(rec_a_);
  std::vector<uint8_t> one_changed = bytes;
  one_changed[bytes.size() / 2] ^= 1;
  const stdfs::path track = album() / "01 Song A1.wav", aside = album() / ".01 Song A1.wav.old.part";
  // The error names the file taken for the recording, which the notes then leave out.
  const auto refused = [&](const stdfs::path& at) {
    return "an output file would replace the recording " + path_text(rec_a_) + ", found at " + path_text(at) +
           "; choose another output folder or template";
  };
  struct Case {
    const char* name;
    stdfs::path at;
    std::vector<uint8_t> bytes;  // written at `at`
    std::string want;  // the error, empty where the run succeeds
  };
  const Case cases[] = {
      {"a copy of the recording", track, bytes, refused(track)},
      {"a copy at an old track's hidden name", aside, bytes, refused(aside)},
      {"a copy with one byte changed", track, one_changed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(c.at, c.bytes);
    const auto before = snapshot(out_);
    auto r = export_tracks(report_, release_, options_);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      EXPECT_NE(read_bytes(track), c.bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_TRUE(r.error().left.empty());
      EXPECT_EQ(snapshot(out_), before);
    }
  }
}

}  // namespace
}  // namespace varnalo::core::export_

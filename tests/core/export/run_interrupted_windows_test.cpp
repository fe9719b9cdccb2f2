// The export run on Windows after an --overwrite run that was killed (ended at once, as the
// task manager ends a program) while it wrote its tracks or moved them in: no final name
// holds a half-written file, and the next run finishes what it left.
#include "core/export/run.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "tests/core/export/run_fixture_windows.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// Set in the child this test starts: the folder of the album it exports.
constexpr const wchar_t* kChildFolder = L"VARNALO_TEST_KILLED_EXPORT";

// An album long enough (five tracks of 40 s) that a kill lands while it is written: its
// recording, and the export of it into `folder`/out with --overwrite.
struct LongAlbum {
  stdfs::path recording;
  AnalysisReport report;
  Release release;
  ExportOptions options;
  stdfs::path album;
  std::vector<std::string> tracks;
};

constexpr uint64_t kTrackFrames = 44100 * 40;

LongAlbum long_album(const stdfs::path& folder) {
  LongAlbum a;
  a.recording = folder / "long.wav";
  audio::AudioInfo info{audio::Container::Wav, 44100, 2, 16, audio::SampleFormat::Int, 5 * kTrackFrames};
  a.report.files.push_back({a.recording, info, {}, {}, 0.01, 0, 0});
  SideReport side;
  side.side = "A";
  side.disc = 1;
  side.start_frame = 0;
  side.end_frame = 5 * kTrackFrames;
  a.release.discogs_id = 7;
  a.release.title = "Album";
  a.release.artist = "Artist";
  a.release.year = 1999;
  for (size_t i = 0; i < 5; ++i) {
    const std::string position = "A" + std::to_string(i + 1);
    a.release.tracks.push_back({position, "Song " + position, std::nullopt, std::nullopt, std::nullopt, {}});
    TrackReport t;
    t.track_index = i;
    t.start_frame = i * kTrackFrames;
    t.end_frame = (i + 1) * kTrackFrames;
    side.tracks.push_back(t);
    a.tracks.push_back("0" + std::to_string(i + 1) + " Song " + position + ".flac");
  }
  a.report.sides.push_back(side);
  a.options.output_dir = folder / "out";
  a.options.template_ = *parse_template("{albumartist}/{year} - {album}/{track} {title}.{ext}");
  a.options.overwrite = true;
  a.album = folder / "out" / "Artist" / "1999 - Album";
  return a;
}

std::uintmax_t size_of(const stdfs::path& path) {
  std::error_code err;
  const std::uintmax_t size = stdfs::file_size(path, err);
  return err ? 0 : size;
}

// Whether a hidden file in the folder holds more than `bytes`; seen by sizes, not read, so
// that nothing here holds a file the run moves. Listed through a handle that shares all,
// as the folder's lock asks (Wine's own listing shares less).
bool hidden_file_past(const stdfs::path& folder, std::uintmax_t bytes) {
  auto open = core::Folder::open(folder);
  if (!open) return false;
  auto names = open->list();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name.starts_with(".") && size_of(folder / text_path(name)) > bytes) return true;
  }
  return false;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST_F(ExportRun, AnOverwriteKilledAsItWritesOrMovesIsFinishedByTheNextRun) {
  // The child: the export that is killed.
  if (const std::optional<std::string> folder = variable(kChildFolder)) {
    const LongAlbum a = long_album(text_path(*folder));
    std::_Exit(export_tracks(a.report, a.release, a.options) ? 0 : 1);
  }
  if (!require_programs({"flac"})) return;
  const stdfs::path folder = dir_ / "long";
  stdfs::create_directories(folder / "tmp");
  LongAlbum a = long_album(folder);
  test::write_file(a.recording, test::audio::simple_wav(2, 44100, 16, testing::test_signal(5 * kTrackFrames, 2, 16, 3)));
  struct Case {
    const char* name;
    bool in_the_commit;  // else as it writes its tracks
  };
  for (const Case& c : {Case{"as it writes", false}, Case{"as it moves the tracks in", true}}) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(folder / "out");
    stdfs::create_directories(a.album);
    for (const std::string& name : a.tracks) write_bytes(a.album / text_path(name), kOld);
    // A player holding the third track keeps the commit waiting there, the first two
    // replaced.
    std::optional<HeldByAPlayer> player;
    if (c.in_the_commit) player.emplace(a.album / text_path(a.tracks[2]));
    ChildRun child("ExportRun.AnOverwriteKilledAsItWritesOrMovesIsFinishedByTheNextRun",
                   {{kChildFolder, wide_text(path_text(folder))},
                    {L"TMP", (folder / "tmp").wstring()},
                    {L"TEMP", (folder / "tmp").wstring()}});
    ASSERT_TRUE(child.started()) << ::GetLastError();
    const auto reached = [&] {
      return c.in_the_commit ? size_of(a.album / text_path(a.tracks[0])) > kOld.size()
                             : hidden_file_past(a.album, 100000);
    };
    bool got_there = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !got_there && child.running() && std::chrono::steady_clock::now() < until;) {
      got_there = reached();
      if (!got_there) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child.kill();
    player.reset();
    ASSERT_TRUE(got_there) << "the export never got there";
    ASSERT_EQ(child.code(), ChildRun::kKilled) << "the export ended before it was killed";

    // Every final name holds its old file or the whole new track. Where an open file can't
    // be replaced (Wine, FAT), the old track moves aside before the new one takes its name:
    // killed between the two, the name is free and the old track waits under its hidden
    // name, which the next run puts back.
    const auto album = Folder::open(a.album);
    ASSERT_TRUE(album) << album.error().message();
    const bool moves_aside = !album->replaces_open_files();
    for (const std::string& name : a.tracks) {
      const stdfs::path track = a.album / text_path(name);
      const bool waits_aside =
          moves_aside && !stdfs::exists(track) && read_bytes(a.album / text_path("." + name + ".old.part")) == kOld;
      EXPECT_TRUE(read_bytes(track) == kOld || whole_track(track, kTrackFrames) || waits_aside)
          << name << " is half-written";
    }
    if (c.in_the_commit) EXPECT_TRUE(whole_track(a.album / text_path(a.tracks[0]), kTrackFrames));
    // A run without --overwrite refuses, and keeps every old track: under its name, or
    // beside its new track as a copy it names.
    ExportOptions refusing = a.options;
    refusing.overwrite = false;
    auto refused = export_tracks(a.report, a.release, refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ExportError::Kind::Exists);
    std::vector<stdfs::path> kept;
    for (const std::string& name : a.tracks) {
      if (read_bytes(a.album / text_path(name)) == kOld) continue;
      const stdfs::path aside = a.album / text_path("." + name + ".old.part");
      EXPECT_EQ(read_bytes(aside), kOld) << name;
      kept.push_back(aside);
    }
    EXPECT_EQ(refused.error().left.kept_aside, kept);
    EXPECT_EQ(snapshot(a.album).size(), a.tracks.size() + kept.size());
    // The next --overwrite run finishes: every track whole, nothing hidden left.
    auto r = export_tracks(a.report, a.release, a.options);
    ASSERT_TRUE(r) << r.error().message();
    for (const std::string& name : a.tracks) {
      EXPECT_TRUE(whole_track(a.album / text_path(name), kTrackFrames)) << name;
    }
    EXPECT_EQ(snapshot(a.album).size(), a.tracks.size());
  }
}

}  // namespace
}  // namespace varnalo::core::export_

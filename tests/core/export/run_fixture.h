// The export run's test fixture: an album of two recorded sides, and the snapshots its
// tests compare. The system-call seams the POSIX tests put faults in are in
// run_fixture_posix.h.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/base/threads.h"
#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/export/run.h"
#include "core/template.h"
#include "tests/core/export/checkers.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/temp_folder.h"
#ifdef _WIN32
#include "tests/support/wine.h"
#endif

namespace varnalo::core::export_::testing {

namespace stdfs = std::filesystem;
using varnalo::test::TempFolder;

// Whether the test runs under Wine, which can't show some of Windows' own semantics.
inline bool under_wine() {
#ifdef _WIN32
  return test::under_wine();
#else
  return false;
#endif
}

// Every file below a folder with its bytes, by path relative to it ('/' between names, a
// folder's ending in one).
inline std::map<std::string, std::vector<uint8_t>> snapshot(const stdfs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    std::string rel = path_text(stdfs::relative(e.path(), root).generic_string<stdfs::path::value_type>());
    out[rel + (e.is_directory() ? "/" : "")] = e.is_regular_file() ? read_bytes(e.path()) : std::vector<uint8_t>{};
  }
  return out;
}

// The refusal when an entry stands at a file's temporary name.
inline std::string in_the_way(const stdfs::path& final_path, const stdfs::path& temp) {
  return "could not write " + path_text(final_path) + ": " + path_text(temp) +
         " is in the way: another export may be writing into this folder; if none is, remove "
         "that file or choose another folder";
}

// The files of the fixture's album and their lengths in frames.
inline const std::vector<std::pair<std::string, uint64_t>> kAlbumTracks = {
    {"01 Song A1.flac", 9000},  {"02 Song A2.flac", 9000},  {"03 Song A3.flac", 12000},
    {"04 Untitled.flac", 10000}, {"05 Song B1.flac", 14900}, {"06 Song B2.flac", 14900}};

// The file decodes, to every frame of its track (16-bit stereo).
inline bool whole_track(const stdfs::path& file, uint64_t frames) {
  if (run_checker("flac -t -s " + checker_path(file)).status != 0) return false;
  auto size = run_checker("flac -d -s -c --force-raw-format --endian=little --sign=signed " +
                          checker_path(file) + " 2>/dev/null | wc -c");
  return size.status == 0 && std::stoull(size.out) == frames * 4;
}

// Progress that calls on_first_write once, as the run starts writing its first track: where
// a test does what another program would do while a run writes.
struct FirstWriteSink : ProgressSink {
  std::function<void()> on_first_write;
  std::atomic<bool> started{false};
  void report(ProgressEvent e) override {
    if (std::holds_alternative<WritingTrack>(e) && !started.exchange(true) && on_first_write) on_first_write();
  }
  bool cancelled() override { return false; }
};

class ExportRun : public ::testing::Test {
 protected:
  // Two sides of 16-bit stereo, 3 and 2 tracks; side A has loud hidden audio.
  void SetUp() override {
    rec_a_ = dir_ / "side a.wav";
    rec_b_ = dir_ / "side b.wav";
    test::write_file(rec_a_, test::audio::simple_wav(2, 44100, 16, testing::test_signal(40000, 2, 16, 1)));
    test::write_file(rec_b_, test::audio::simple_wav(2, 44100, 16, testing::test_signal(30000, 2, 16, 2)));
    out_ = dir_ / "out";
    stdfs::create_directory(out_);
    write_bytes(out_ / "keep.txt", {'k'});

    release_.discogs_id = 7;
    release_.title = "Album";
    release_.artist = "Artist";
    release_.year = 1999;
    for (std::string p : {"A1", "A2", "A3", "B1", "B2"}) {
      release_.tracks.push_back({p, "Song " + p, std::nullopt, std::nullopt, std::nullopt, {}});
    }
    audio::AudioInfo info{audio::Container::Wav, 44100, 2, 16, audio::SampleFormat::Int, 0};
    info.frames = 40000;
    report_.files.push_back({rec_a_, info, {}, {}, 0.01, 0, 0});
    info.frames = 30000;
    report_.files.push_back({rec_b_, info, {}, {}, 0.01, 0, 0});
    report_.sides.push_back(make_side("A", 0, {0, 1, 2}, {0, 9000, 18000, 30000}));
    report_.sides[0].hidden = HiddenAudio{0, 0, 30000, 40000, false};
    report_.sides.push_back(make_side("B", 1, {3, 4}, {100, 15000, 29900}));

    options_.output_dir = out_;
    options_.template_ = *parse_template("{albumartist}/{year} - {album}/{track} {title}.{ext}");
  }

  static SideReport make_side(const std::string& name, size_t file, std::vector<size_t> tracks,
                              std::vector<uint64_t> bounds) {
    SideReport s;
    s.side = name;
    s.disc = 1;
    s.file_index = file;
    s.start_frame = bounds.front();
    s.end_frame = bounds.back();
    for (size_t i = 0; i < tracks.size(); ++i) {
      TrackReport t;
      t.track_index = tracks[i];
      t.start_frame = bounds[i];
      t.end_frame = bounds[i + 1];
      s.tracks.push_back(t);
    }
    return s;
  }

  stdfs::path album() const { return out_ / "Artist" / "1999 - Album"; }

  // The release becomes `count` tracks on side A's recording, 1300 frames each; gives
  // their file names.
  std::vector<std::string> use_many_tracks(size_t count) {
    release_.tracks.clear();
    std::vector<size_t> indices;
    std::vector<uint64_t> bounds = {0};
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      const std::string position = fmt::format("A{}", i + 1);
      release_.tracks.push_back({position, "Song " + position, std::nullopt, std::nullopt, std::nullopt, {}});
      indices.push_back(i);
      bounds.push_back(1300 * (i + 1));
      names.push_back(fmt::format("{:02} Song {}.flac", i + 1, position));
    }
    report_.sides = {make_side("A", 0, indices, bounds)};
    return names;
  }

  // What an --overwrite run with a cover, killed between setting its first old track aside
  // and moving the new one in, leaves where names can't be swapped: that track only under
  // its hidden name, the other old files under their names, and where `temporaries` every
  // temporary file. Gives every final name, the tracks' then the cover's.
  std::vector<stdfs::path> lay_out_killed_overwrite(bool temporaries) {
    options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
    std::vector<stdfs::path> finals;
    for (const auto& [name, frames] : kAlbumTracks) finals.push_back(album() / text_path(name));
    finals.push_back(album() / "folder.jpg");
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    for (size_t i = 1; i < finals.size(); ++i) write_bytes(finals[i], {'o', 'l', 'd'});
    write_bytes(album() / ".01 Song A1.flac.old.part", {'o', 'l', 'd'});
    if (temporaries) {
      for (const auto& [name, frames] : kAlbumTracks) {
        write_bytes(album() / text_path("." + name + ".part.flac"), {'p', 'a', 'r', 't'});
      }
      write_bytes(album() / ".folder.jpg.part", {'p', 'a', 'r', 't'});
    }
    return finals;
  }

  // What an interrupted run left in the album folder: the first old track only under its
  // set-aside name, a copy kept beside the second track, which is in place, and the
  // unfinished files of the third and sixth tracks.
  struct Leftovers {
    stdfs::path copy1, copy2, unfinished, unfinished6;
  };
  Leftovers leftovers() const {
    return {album() / ".01 Song A1.flac.old.part", album() / ".02 Song A2.flac.old.part",
            album() / ".03 Song A3.flac.part.flac", album() / ".06 Song B2.flac.part.flac"};
  }
  // How a run that finds them stops: its error, and what its notes name.
  struct StopAfterLeftovers {
    stdfs::path folder_at;          // a folder put at this hidden name, or none
    bool recording_at_unfinished6;  // side B's recording is the file at that hidden name
    std::string message;
    std::vector<stdfs::path> put_back, removed, kept_aside, untouched, not_yet_back, unfinished;
  };
  // Lays the leftovers out and runs: it stops as `want` says, having done nothing else but
  // put the first old track back and removed the unfinished files it names.
  void expect_stop_after_leftovers(const StopAfterLeftovers& want) {
    const Leftovers l = leftovers();
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(l.copy1, {'o', 'l', 'd', '1'});
    write_bytes(album() / "02 Song A2.flac", {'n', 'e', 'w', '2'});
    write_bytes(l.copy2, {'o', 'l', 'd', '2'});
    write_bytes(l.unfinished, {'p', 'a', 'r', 't'});
    // Not the bytes of the other: a file holding a recording's bytes is taken for it.
    write_bytes(l.unfinished6, {'p', 'a', 'r', 't', '6'});
    if (!want.folder_at.empty()) stdfs::create_directory(want.folder_at);
    AnalysisReport report = report_;
    if (want.recording_at_unfinished6) report.files[1].path = l.unfinished6;
    auto before = snapshot(album());

    auto r = export_tracks(report, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want.message);
    const LeftBehind& left = r.error().left;
    EXPECT_EQ(left.put_back, want.put_back);
    EXPECT_EQ(left.removed, want.removed);
    EXPECT_EQ(left.kept_aside, want.kept_aside);
    EXPECT_EQ(left.untouched, want.untouched);
    EXPECT_EQ(left.not_yet_back, want.not_yet_back);
    EXPECT_EQ(left.unfinished, want.unfinished);
    EXPECT_TRUE(left.waiting.empty() && left.not_removed.empty() && left.not_ours.empty());
    if (!want.put_back.empty()) {
      before.erase(name_text(l.copy1));
      before["01 Song A1.flac"] = {'o', 'l', 'd', '1'};
    }
    for (const stdfs::path& gone : want.removed) before.erase(name_text(gone));
    EXPECT_EQ(snapshot(album()), before);
  }

  // The first run wrote the whole album and left nothing hidden; the second, started while
  // the first held the album folder, was refused.
  void expect_second_refused(const std::expected<ExportSummary, ExportError>& first,
                             const std::optional<std::expected<ExportSummary, ExportError>>& second) const {
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().message(),
              "another export is writing into " + path_text(album()) + "; try again when it has finished");
    for (const auto& [name, frames] : kAlbumTracks) {
      EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
    }
    EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());  // nothing hidden left
  }

  // Every track's final name holds the old three bytes or the whole new track.
  void expect_old_or_whole_tracks() const {
    for (const auto& [name, frames] : kAlbumTracks) {
      const auto bytes = read_bytes(album() / text_path(name));
      EXPECT_TRUE(bytes == std::vector<uint8_t>({'o', 'l', 'd'}) ||
                  whole_track(album() / text_path(name), frames))
          << name;
    }
  }

  TempFolder dir_;
  stdfs::path rec_a_, rec_b_, out_;
  Release release_;
  AnalysisReport report_;
  ExportOptions options_;
};

}  // namespace varnalo::core::export_::testing

// The export run end to end on small albums: written and verified files, album gain,
// and every way an export can fail leaving the output folder exactly as it was.
#include "core/export/run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/open_files.h"
#include "core/base/sys_calls.h"
#include "core/base/threads.h"
#include "core/export/fs_ops.h"
#include "core/export/plan.h"
#include "core/template.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/sys_faults.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using testing::quote;
using testing::read_bytes;
using testing::run_command;
using varnalo::test::TempFolder;
using testing::write_bytes;

// Every file below a folder with its bytes, by path relative to it.
std::map<std::string, std::vector<uint8_t>> snapshot(const stdfs::path& root) {
  std::map<std::string, std::vector<uint8_t>> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(e.path(), root).string();
    out[rel + (e.is_directory() ? "/" : "")] = e.is_regular_file() ? read_bytes(e.path()) : std::vector<uint8_t>{};
  }
  return out;
}

// Runs `on_stop` in place of the n-th move (1-based: a rename of any kind, or a link that
// gives an old file its set-aside name) and goes on with the real call only when it
// answers true; else that call fails with EIO.
class RenameStop {
 public:
  RenameStop(int n, std::function<bool()> on_stop) {
    real_ = sys_calls();
    n_ = n;
    seen_ = 0;
    on_stop_ = std::move(on_stop);
    sys_calls().rename = [](const char* a, const char* b) { return step(real_.rename, a, b); };
    sys_calls().rename_noreplace = [](const char* a, const char* b) {
      return step(real_.rename_noreplace, a, b);
    };
    sys_calls().link = [](const char* a, const char* b) { return step(real_.link, a, b); };
  }

 private:
  static int step(int (*real)(const char*, const char*), const char* a, const char* b) {
    if (++seen_ == n_ && !on_stop_()) {
      errno = EIO;
      return -1;
    }
    return real(a, b);
  }

  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline int n_ = 0;
  static inline int seen_ = 0;
  static inline std::function<bool()> on_stop_;
};

// The first look at `path` (an lstat) fails with `err`; the others are the real ones.
class FirstLookFails {
 public:
  FirstLookFails(stdfs::path path, int err) {
    path_ = std::move(path);
    err_ = err;
    done_ = false;
    sys_calls().lstat = [](const char* p, struct stat* st) {
      if (!done_ && p == path_.native()) {
        done_ = true;
        errno = err_;
        return -1;
      }
      return ::lstat(p, st);
    };
  }

 private:
  ScopedSysCalls restore_;
  static inline stdfs::path path_;
  static inline int err_ = 0;
  static inline bool done_ = false;
};

// Hard links are not offered, and a rename that never replaces first runs `before(from,
// to)`: it fails with the errno that answers, or goes on where it answers 0.
class NoLinksMoveHook {
 public:
  explicit NoLinksMoveHook(std::function<int(const stdfs::path&, const stdfs::path&)> before) {
    before_ = std::move(before);
    real_ = sys_calls().rename_noreplace;
    sys_calls().link = test::link_not_offered;
    sys_calls().rename_noreplace = [](const char* a, const char* b) {
      if (const int err = before_(a, b); err != 0) {
        errno = err;
        return -1;
      }
      return real_(a, b);
    };
  }

 private:
  ScopedSysCalls restore_;
  static inline std::function<int(const stdfs::path&, const stdfs::path&)> before_;
  static inline int (*real_)(const char*, const char*) = nullptr;
};

// Once a call of kind `arm` is made with `arm_at` as one of its paths, a look (lstat) at
// `look` fails with `err` (once, or every time); a rename from `fail_move` fails with EIO.
class LookFailsAfter {
 public:
  enum class Call { Open, Link, Rename };
  struct Fault {
    Call arm;
    stdfs::path arm_at;
    stdfs::path look;
    int err;
    bool every_time;
    stdfs::path fail_move;
  };
  explicit LookFailsAfter(Fault fault) {
    fault_ = std::move(fault);
    armed_ = false;
    real_ = sys_calls();
    sys_calls().open = [](const char* p, int flags, mode_t mode) {
      arm(Call::Open, p, "");
      return real_.open(p, flags, mode);
    };
    sys_calls().link = [](const char* a, const char* b) {
      arm(Call::Link, a, b);
      return real_.link(a, b);
    };
    sys_calls().rename = [](const char* a, const char* b) {
      arm(Call::Rename, a, b);
      if (a == fault_.fail_move.native()) {
        errno = EIO;
        return -1;
      }
      return real_.rename(a, b);
    };
    sys_calls().lstat = [](const char* p, struct stat* st) {
      if (armed_ && p == fault_.look.native()) {
        armed_ = fault_.every_time;
        errno = fault_.err;
        return -1;
      }
      return real_.lstat(p, st);
    };
  }

 private:
  static void arm(Call call, const char* a, const char* b) {
    if (call == fault_.arm && (a == fault_.arm_at.native() || b == fault_.arm_at.native())) armed_ = true;
  }
  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline Fault fault_;
  static inline bool armed_ = false;
};

// The refusal when an entry stands at a file's temporary name.
std::string in_the_way(const stdfs::path& final_path, const stdfs::path& temp) {
  return "could not write " + final_path.string() + ": " + temp.string() +
         " is in the way: another export may be writing into this folder; if none is, remove "
         "that file or choose another folder";
}

// The files of the fixture's album and their lengths in frames.
const std::vector<std::pair<std::string, uint64_t>> kAlbumTracks = {
    {"01 Song A1.flac", 9000},  {"02 Song A2.flac", 9000},  {"03 Song A3.flac", 12000},
    {"04 Untitled.flac", 10000}, {"05 Song B1.flac", 14900}, {"06 Song B2.flac", 14900}};

// The file decodes, to every frame of its track (16-bit stereo).
bool whole_track(const stdfs::path& file, uint64_t frames) {
  if (run_command("flac -t -s " + quote(file)).status != 0) return false;
  auto size = run_command("flac -d -s -c --force-raw-format --endian=little --sign=signed " +
                          quote(file) + " 2>/dev/null | wc -c");
  return size.status == 0 && std::stoull(size.out) == frames * 4;
}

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

  // Runs the export in a child process killed at the n-th move; its exit status: 9 when
  // killed, 0 when n is past the last move, 1 when the export failed.
  int export_killed_at_move(int n) const {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      RenameStop stop(n, [] {
        ::_exit(9);
        return false;
      });
      ::_exit(export_tracks(report_, release_, options_) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every track's final name holds the old three bytes or the whole new track.
  void expect_old_or_whole_tracks() const {
    for (const auto& [name, frames] : kAlbumTracks) {
      const auto bytes = read_bytes(album() / name);
      EXPECT_TRUE(bytes == std::vector<uint8_t>({'o', 'l', 'd'}) ||
                  whole_track(album() / name, frames))
          << name;
    }
  }

  TempFolder dir_;
  stdfs::path rec_a_, rec_b_, out_;
  Release release_;
  AnalysisReport report_;
  ExportOptions options_;
};

TEST_F(ExportRun, WritesVerifiedTaggedFilesAndCovers) {
  if (!test::require_programs({"flac", "metaflac"})) return;
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  auto summary = export_tracks(report_, release_, options_);
  ASSERT_TRUE(summary) << summary.error().message();
  std::vector<std::string> names;
  for (const auto& t : summary->tracks) names.push_back(t.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"01 Song A1.flac", "02 Song A2.flac", "03 Song A3.flac",
                                             "04 Untitled.flac", "05 Song B1.flac", "06 Song B2.flac"}));
  EXPECT_FALSE(summary->gain_db);
  EXPECT_FALSE(summary->true_peak);
  EXPECT_TRUE(summary->tracks[3].hidden);
  EXPECT_EQ(summary->tracks[4].frames, 14900u);
  EXPECT_EQ(summary->cover_files, (std::vector<stdfs::path>{album() / "folder.jpg"}));
  EXPECT_EQ(read_bytes(album() / "folder.jpg"), options_.cover->data);

  for (const auto& t : summary->tracks) {
    auto r = run_command("flac -t -s " + quote(t.path));
    EXPECT_EQ(r.status, 0) << t.path << r.out;
  }
  auto tags = run_command("metaflac --export-tags-to=- " + quote(album() / "05 Song B1.flac"));
  EXPECT_NE(tags.out.find("TRACKNUMBER=5"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("TRACKTOTAL=6"), std::string::npos) << tags.out;
  auto pic = run_command("metaflac --list --block-type=PICTURE " + quote(album() / "01 Song A1.flac"));
  EXPECT_NE(pic.out.find("MIME type: image/jpeg"), std::string::npos) << pic.out;

  // The hidden file holds side A from its last track's end to the hidden audio's end.
  auto raw = dir_ / "hidden.raw";
  run_command("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + quote(raw) +
              " " + quote(album() / "04 Untitled.flac"));
  auto want = test::audio::le_samples(testing::test_signal(40000, 2, 16, 1), 2);
  EXPECT_TRUE(read_bytes(raw) == std::vector<uint8_t>(want.begin() + 30000 * 4, want.end()));

  // No temporary or set-aside file is left behind.
  for (const auto& [name, bytes] : snapshot(out_)) {
    EXPECT_FALSE(stdfs::path(name).filename().string().starts_with(".")) << name;
  }
}

TEST_F(ExportRun, WavExportReadsBack) {
  if (!test::require_programs({"ffprobe", "sox"})) return;
  options_.flac = false;
  auto summary = export_tracks(report_, release_, options_);
  ASSERT_TRUE(summary) << summary.error().message();
  auto probe = run_command("ffprobe -v error -show_entries format_tags=title,track -of default=nw=1 " +
                           quote(album() / "02 Song A2.wav"));
  EXPECT_EQ(probe.status, 0);
  EXPECT_NE(probe.out.find("Song A2"), std::string::npos) << probe.out;
  auto soxi = run_command("sox --i -s " + quote(album() / "02 Song A2.wav"));
  EXPECT_EQ(std::stoul(soxi.out), 9000u);
}

TEST_F(ExportRun, NoSidesGivesAnEmptySummary) {
  report_.sides.clear();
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
      EXPECT_NEAR(20 * std::log10(g->factor), g->db, 0.005);
    }
  }
}

TEST_F(ExportRun, NormalisesTheAlbumAsOne) {
  if (!test::require_programs({"flac"})) return;
  options_.normalize = true;
  options_.to_24_bit = true;
  struct Sink : ProgressSink {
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
  EXPECT_EQ(sink.measuring.load(), 1);
  EXPECT_EQ(sink.writing.load(), 6);
  for (const auto& t : summary->tracks) {
    EXPECT_EQ(t.bits, 24);
    EXPECT_TRUE(t.dithered);
  }
  auto r = run_command("flac -t -s " + quote(summary->tracks[0].path));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(ExportRun, LevelPassFailureOfTheLowestSideCreatesNothing) {
  options_.normalize = true;
  report_.sides[0].end_frame = 50000;  // past both recordings
  report_.sides[0].hidden.reset();
  report_.sides[1].end_frame = 60000;
  auto before = snapshot(dir_.path());
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Audio);
  EXPECT_EQ(r.error().message(), rec_a_.string() + ": damaged audio file: the file ends before the track does");
  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_F(ExportRun, AFailingJobInTheMiddleLeavesTheFolderAsItWas) {
  report_.sides[1].tracks[0].end_frame = 31000;  // B1 runs past its recording
  write_bytes(out_ / "Artist.txt", {'o', 'l', 'd'});
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), rec_b_.string() + ": damaged audio file: the file ends before the track does");
  EXPECT_EQ(snapshot(out_), before);  // no .part file, no new folder, old files unchanged
}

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
  EXPECT_EQ(r.error().message(), "could not write " + sink.plant.string() + ": File exists");
  auto after = snapshot(out_);
  // keep.txt, the two folders (not empty, so kept) and the planted file, nothing else.
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(read_bytes(sink.plant), (std::vector<uint8_t>{'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e', '\'', 's'}));
}

TEST_F(ExportRun, Cancelling) {
  struct Sink : ProgressSink {
    size_t cancel_after = 0;  // write reports seen before cancelled() answers true
    std::atomic<size_t> reports{0};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e)) ++reports;
    }
    bool cancelled() override { return reports.load() >= cancel_after; }
  };
  struct Case {
    const char* name;
    size_t cancel_after;
  };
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
  options_.cover = discogs::CoverArt{std::vector<uint8_t>(16 * 1024 * 1024, 0), false};
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Tag);
  EXPECT_EQ(r.error().message(),
            "could not tag " + out_.string() + ": cover art: a tag block is over FLAC's 16 MB limit");
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AFullDiskRollsBackAndNamesTheFinalPath) {
  ScopedSysCalls restore;
  sys_calls().fsync = [](int) {
    errno = ENOSPC;
    return -1;
  };
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  EXPECT_EQ(r.error().path, album() / "01 Song A1.flac");
  EXPECT_EQ(r.error().message(), "could not write " + (album() / "01 Song A1.flac").string() +
                                     ": No space left on device");
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AHeaderChangedOnItsWayToTheDiskRollsBack) {
  ScopedSysCalls restore;
  // The drive flips a bit of every FLAC header rewritten in place: STREAMINFO's MD5.
  sys_calls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + count);
    if (offset == 0 && count == 42) bytes[30] ^= 0x01;
    return ::pwrite(fd, bytes.data(), count, offset);
  };
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Verify);
  EXPECT_TRUE(r.error().message().starts_with("verification failed for " + album().string() + "/"))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(".flac: the metadata read back differs from what was written"))
      << r.error().message();
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AWorkerThatCannotStartIsOneErrorLineAndARollback) {
  ScopedThreadCalls restore;
  thread_calls().start = [](std::function<void()>) -> std::expected<std::jthread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Thread);
  EXPECT_EQ(r.error().chain().joined(), "cannot start a worker thread: Resource temporarily unavailable");
  EXPECT_EQ(snapshot(out_), before);  // the folders it made are gone again
}

TEST_F(ExportRun, AWorkersBrokenInvariantReachesTheCallerAfterTheRollback) {
  ScopedSysCalls restore;
  sys_calls().fsync = [](int) -> int { throw std::logic_error("broken"); };
  auto before = snapshot(out_);
  EXPECT_THROW((void)export_tracks(report_, release_, options_), std::logic_error);
  EXPECT_EQ(snapshot(out_), before);
}

// A long album (about 40 s of audio per track) so the kill lands mid-write.
TEST_F(ExportRun, AKilledExportLeavesNoHalfWrittenFileUnderAFinalName) {
  if (!test::require_programs({"flac"})) return;
  auto big = dir_ / "big.wav";
  test::write_file(big, test::audio::simple_wav(2, 44100, 16, testing::test_signal(44100 * 200, 2, 16, 3)));
  AnalysisReport rep;
  audio::AudioInfo info{audio::Container::Wav, 44100, 2, 16, audio::SampleFormat::Int, 44100 * 200};
  rep.files.push_back({big, info, {}, {}, 0.01, 0, 0});
  std::vector<uint64_t> bounds;
  for (uint64_t i = 0; i <= 5; ++i) bounds.push_back(i * 44100 * 40);
  rep.sides.push_back(make_side("A", 0, {0, 1, 2, 3, 4}, bounds));
  release_.tracks = {};
  for (std::string p : {"A1", "A2", "A3", "A4", "A5"}) {
    release_.tracks.push_back({p, "Song " + p, std::nullopt, std::nullopt, std::nullopt, {}});
  }

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = export_tracks(rep, release_, options_);
    ::_exit(r ? 0 : 1);
  }
  // Wait (bounded) until some temporary file is being written, then kill the child.
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; ++i) {
    std::error_code ec;
    for (auto it = stdfs::directory_iterator(album(), ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
      std::error_code size_ec;
      if (it->path().filename().string().starts_with(".") &&
          stdfs::file_size(it->path(), size_ec) > 100000 && !size_ec) {
        writing = true;
      }
    }
    if (!writing) ::usleep(5000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(writing) << "the export never started writing";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export finished before it was killed";
  // Whatever carries a final name is a complete, verified file; here that is nothing.
  for (const auto& [name, bytes] : snapshot(out_)) {
    std::string file = stdfs::path(name).filename().string();
    if (name.ends_with("/") || file.starts_with(".") || file == "keep.txt") continue;
    auto t = run_command("flac -t -s " + quote(out_ / name));
    EXPECT_EQ(t.status, 0) << name << " is half-written";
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
  stdfs::create_directory_symlink(out_, dir_ / "via");
  struct Case {
    const char* name;
    bool overwrite;
    stdfs::path recording;  // as the report names it
    bool cover;
  };
  const Case cases[] = {
      {"without overwrite", false, out_ / "Song A1.wav", false},
      {"with overwrite", true, out_ / "Song A1.wav", false},
      {"named through a linked folder", true, dir_ / "via" / "Song A1.wav", false},
      {"named with a detour", true, out_ / "Artist" / ".." / "Song A1.wav", false},
      {"at the cover's temporary name", true, out_ / ".folder.jpg.part", true},
      {"at an old track's set-aside name", true, out_ / ".Song A1.wav.old.part", false},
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
    EXPECT_EQ(r.error().message(), "an output file would replace the recording " +
                                       c.recording.string() +
                                       "; choose another output folder or template");
    EXPECT_EQ(snapshot(out_), before);
  }
}

TEST_F(ExportRun, ANameThatCanNotBeLookedAtMayBeARecordingAndStopsTheRun) {
  // The side-A recording stands at one of track 1's names; the output folder is reached
  // through a link, so only the files' identities tell that they are one.
  options_.flac = false;
  options_.overwrite = true;
  stdfs::create_directories(album());
  stdfs::create_directory_symlink(out_, dir_ / "link");
  options_.output_dir = dir_ / "link";
  const stdfs::path linked = dir_ / "link" / "Artist" / "1999 - Album";
  const stdfs::path track = linked / "01 Song A1.wav";
  struct Case {
    const char* name;
    std::string at;     // the recording's name in the album folder
    bool fault;         // the first look at it, through the link, fails
    int err;
    std::string want;
  };
  const Case cases[] = {
      {"every look answered", "01 Song A1.wav", false, 0,
       "an output file would replace the recording " + (album() / "01 Song A1.wav").string() +
           "; choose another output folder or template"},
      {"the track's name", "01 Song A1.wav", true, EIO,
       "could not write " + track.string() + ": Input/output error"},
      {"its set-aside name", ".01 Song A1.wav.old.part", true, EMFILE,
       "could not write " + track.string() + ": could not look at " +
           (linked / ".01 Song A1.wav.old.part").string() + ": Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : stdfs::directory_iterator(album())) stdfs::remove(e.path());
    stdfs::copy_file(rec_a_, album() / c.at);
    report_.files[0].path = album() / c.at;
    const auto before = snapshot(out_);
    FirstLookFails fault(c.fault ? linked / c.at : stdfs::path(), c.err);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(snapshot(out_), before);  // the recording too, byte for byte
  }
}

TEST_F(ExportRun, WithoutHardLinksAFileThatTookAnOldTracksPlaceIsNeverHidden) {
  // Where no second name can be given, an old track is moved aside; another program puts
  // its own file where the move finds it.
  const std::vector<uint8_t> old = {'o', 'l', 'd'}, theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  const stdfs::path first = album() / "01 Song A1.flac", second = album() / "02 Song A2.flac";
  const stdfs::path first_aside = set_aside_path(first);
  options_.overwrite = true;
  const auto put_theirs = [&](const stdfs::path& at) {
    write_bytes(dir_ / "theirs", theirs);
    stdfs::rename(dir_ / "theirs", at);
  };
  struct Case {
    const char* name;
    stdfs::path when_moved;  // the move that meets the other file
    stdfs::path theirs_at;   // where it is put just before
    int answer;              // what that move then answers
    stdfs::path failed;
    ExportError::IoCase io_case;
    std::string source;      // Plain: the I/O error
    std::vector<stdfs::path> not_ours;
  };
  const Case cases[] = {
      {"at the track's name, as its old file is moved aside", first, first, 0, first,
       ExportError::IoCase::ReplacedMeanwhile, "", {}},
      {"at a set-aside name, before the rollback", second, first_aside, EIO, second,
       ExportError::IoCase::Plain, "Input/output error", {first_aside}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    for (const auto& [name, frames] : kAlbumTracks) write_bytes(album() / name, old);
    bool done = false;
    NoLinksMoveHook hook([&](const stdfs::path& from, const stdfs::path&) {
      if (done || from != c.when_moved) return 0;
      done = true;
      put_theirs(c.theirs_at);
      return c.answer;
    });
    auto r = export_tracks(report_, release_, options_);
    if (r) {
      ADD_FAILURE() << "the export succeeded";
      continue;
    }
    EXPECT_EQ(r.error().path, c.failed);
    EXPECT_EQ(r.error().io_case, c.io_case);
    EXPECT_EQ(r.error().source, c.source);
    EXPECT_EQ(r.error().left.not_ours, c.not_ours);
    EXPECT_EQ(read_bytes(c.theirs_at), theirs);
    for (const auto& [name, frames] : kAlbumTracks) {
      if (album() / name != first) EXPECT_EQ(read_bytes(album() / name), old) << name;
      EXPECT_EQ(stdfs::exists(set_aside_path(album() / name)), album() / name == first && !c.not_ours.empty())
          << name;
    }
  }
}

TEST_F(ExportRun, ALookThatFailsDuringTheCommitIsNeverTakenForAnotherProgramsFile) {
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const stdfs::path first = album() / "01 Song A1.flac", second = album() / "02 Song A2.flac";
  const stdfs::path temp = album() / ".01 Song A1.flac.part.flac", aside = set_aside_path(first);
  using Call = LookFailsAfter::Call;
  using IoCase = ExportError::IoCase;
  const auto eio = std::make_error_code(std::errc::io_error);
  struct Case {
    const char* name;
    LookFailsAfter::Fault fault;
    stdfs::path failed;
    IoCase io_case;
    stdfs::path not_looked_at;  // NotLookedUp: the name, with EIO
    std::vector<stdfs::path> waiting;
  };
  const Case cases[] = {
      {"the written file's temporary name, before its move", {Call::Open, temp, temp, EIO, false, {}},
       first, IoCase::NotLookedUp, temp, {}},
      {"the old track's second name, just made", {Call::Link, aside, aside, EIO, false, {}},
       first, IoCase::NotLookedUp, aside, {}},
      {"its set-aside name, at the rollback", {Call::Rename, second, aside, EACCES, true,
       album() / ".02 Song A2.flac.part.flac"}, second, IoCase::Plain, {}, {aside}},
  };
  options_.overwrite = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    for (const auto& [name, frames] : kAlbumTracks) write_bytes(album() / name, old);
    LookFailsAfter fault(c.fault);
    auto r = export_tracks(report_, release_, options_);
    if (r) {
      ADD_FAILURE() << "the export succeeded";
      continue;
    }
    EXPECT_EQ(r.error().path, c.failed);
    EXPECT_EQ(r.error().io_case, c.io_case);
    if (c.io_case == IoCase::NotLookedUp) {
      EXPECT_EQ(r.error().name, c.not_looked_at);
      EXPECT_EQ(r.error().reason, eio);
    } else {
      EXPECT_EQ(r.error().source, eio.message());
    }
    EXPECT_EQ(r.error().left.waiting, c.waiting);
    // Every old track is in place, and only what is named stays hidden.
    std::vector<stdfs::path> hidden;
    for (const auto& e : stdfs::directory_iterator(album())) {
      if (e.path().filename().native().starts_with(".")) hidden.push_back(e.path());
    }
    EXPECT_EQ(hidden, c.waiting);
    for (const auto& [name, frames] : kAlbumTracks) {
      if (c.waiting.empty() || album() / name != first) EXPECT_EQ(read_bytes(album() / name), old) << name;
    }
  }
}

TEST_F(ExportRun, AFolderThatCanNotBeReachedIsNamedNotAFileInIt) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the fault, in the folders of the fixture
    stdfs::path output_dir;
    stdfs::path named;
    std::string reason;
  };
  const stdfs::path loop = dir_ / "o", artist = out_ / "Artist";
  const Case cases[] = {
      {"an output folder that links to a link back to it",
       [&] {
         stdfs::create_directory_symlink("o2", loop);
         stdfs::create_directory_symlink("o", dir_ / "o2");
       },
       loop, loop / "Artist" / "1999 - Album", "Too many levels of symbolic links"},
      {"an album folder that links to itself",
       [&] {
         stdfs::create_directories(artist);
         stdfs::create_directory_symlink("1999 - Album", album());
       },
       out_, album(), "Too many levels of symbolic links"},
      {"an album folder the user may not enter", [&] { stdfs::create_directories(album()); },
       out_, album(), "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    options_.output_dir = c.output_dir;
    ScopedSysCalls restore;
    // Searching the folder is refused, as for one without its x bits (which root ignores).
    static stdfs::path refused;
    refused = c.reason == "Permission denied" ? album() : stdfs::path();
    sys_calls().lstat = [](const char* p, struct stat* st) {
      if (!refused.empty() && stdfs::path(p).parent_path() == refused) {
        errno = EACCES;
        return -1;
      }
      return ::lstat(p, st);
    };
    // Every entry below the test's folder, links not followed.
    const auto entries = [&] {
      std::vector<stdfs::path> found;
      for (const auto& e : stdfs::recursive_directory_iterator(dir_.path())) found.push_back(e.path());
      return found;
    };
    const auto before = entries();
    auto r = export_tracks(report_, release_, options_);
    if (r) {
      ADD_FAILURE() << "the export succeeded";
    } else {
      EXPECT_EQ(r.error().message(), "could not write " + c.named.string() + ": " + c.reason);
    }
    EXPECT_EQ(entries(), before);
    stdfs::remove_all(out_ / "Artist");
    stdfs::remove(dir_ / "o");
    stdfs::remove(dir_ / "o2");
  }
}

TEST_F(ExportRun, ASecondExportIntoTheFolderIsRefusedAndTheFirstCompletes) {
  if (!test::require_programs({"flac"})) return;
  struct Case {
    const char* name;
    bool during_write;  // else between the verification and the commit
    bool second_overwrites;
  };
  struct Sink : ProgressSink {
    std::function<void()> on_first_write;
    std::atomic<bool> started{false};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e) && on_first_write && !started.exchange(true)) {
        on_first_write();
      }
    }
    bool cancelled() override { return false; }
  };
  const Case cases[] = {
      {"during the write pass", true, false},
      {"before the first move", false, false},
      {"before the first move, with overwrite", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    std::optional<std::expected<ExportSummary, ExportError>> second;
    auto start_second = [&] {
      ExportOptions options = options_;
      options.overwrite = c.second_overwrites;
      second = export_tracks(report_, release_, options);
    };
    Sink sink;
    if (c.during_write) sink.on_first_write = start_second;
    RenameStop stop(1, [&] {
      if (!c.during_write) start_second();
      return true;
    });
    auto first = export_tracks_with_progress(report_, release_, options_, sink);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().message(), "another export is writing into " + album().string() +
                                             "; try again when it has finished");
    for (const auto& [name, frames] : kAlbumTracks) {
      EXPECT_TRUE(whole_track(album() / name, frames)) << name;
    }
    EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());  // nothing hidden left
  }
}

TEST_F(ExportRun, AnOverwriteStoppedAtAnyMoveLeavesNoFinalNameMissing) {
  if (!test::require_programs({"flac"})) return;
  options_.overwrite = true;
  auto put_old_files = [&] {
    stdfs::create_directories(album());
    for (const auto& [name, frames] : kAlbumTracks) write_bytes(album() / name, {'o', 'l', 'd'});
  };
  put_old_files();
  const auto before = snapshot(out_);

  struct Case {
    const char* name;
    bool links;  // the file system keeps hard links
  };
  for (const Case& c : {Case{"linked aside", true}, Case{"no links, so moved aside", false}}) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    if (!c.links) sys_calls().link = test::link_not_offered;
    // A move that fails: the rollback puts every old file back.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 40);
      RenameStop stop(n, [] { return false; });
      auto r = export_tracks(report_, release_, options_);
      if (r) break;  // n is past the last move
      EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
      EXPECT_EQ(snapshot(out_), before);
    }
    for (const auto& [name, frames] : kAlbumTracks) {
      EXPECT_TRUE(whole_track(album() / name, frames)) << name;
    }
    put_old_files();
  }

  // Killed at a move: every final name holds the old file or the whole new track.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 40);
    const int status = export_killed_at_move(n);
    ASSERT_GE(status, 0);
    expect_old_or_whole_tracks();
    if (status == 0) break;
    EXPECT_EQ(status, 9);
    stdfs::remove_all(album());
    put_old_files();
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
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

// A group other than the process's own that it may give a file (tests run as root, who
// may give any), or none.
std::optional<gid_t> other_group() {
  if (::geteuid() == 0) {
    for (const char* name : {"audio", "users", "daemon", "nogroup"}) {
      if (const struct group* g = ::getgrnam(name); g != nullptr && g->gr_gid != ::getegid()) {
        return g->gr_gid;
      }
    }
  }
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[static_cast<size_t>(i)] != ::getegid()) return groups[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

struct stat stat_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST_F(ExportRun, OverwriteKeepsWhoMayReadAReplacedFile) {
  if (!test::require_programs({"flac"})) return;
  const std::optional<gid_t> group = other_group();
  if (!group) GTEST_SKIP() << "the process belongs to no second group";
  const bool admin = ::geteuid() == 0;
  const uid_t someone = 65534;  // nobody: only an administrator may give a file to them
  options_.overwrite = true;
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "linked aside" : "no links, so moved aside");
    ScopedSysCalls restore;
    if (!links) sys_calls().link = test::link_not_offered;
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    // A track shared with a group and a private cover.
    const stdfs::path track = album() / "01 Song A1.flac", cover = album() / "folder.jpg";
    write_bytes(track, {'o', 'l', 'd'});
    ASSERT_EQ(::chown(track.c_str(), admin ? someone : ::geteuid(), *group), 0);
    ASSERT_EQ(::chmod(track.c_str(), 0640), 0);
    write_bytes(cover, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(cover.c_str(), 0600), 0);
    // What a file made now gets.
    write_bytes(dir_ / "probe", {});
    const mode_t fresh = stat_of(dir_ / "probe").st_mode & 07777;
    stdfs::remove(dir_ / "probe");

    auto r = export_tracks(report_, release_, options_);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(whole_track(track, 9000));
    const struct stat t = stat_of(track), c = stat_of(cover), n = stat_of(album() / "02 Song A2.flac");
    EXPECT_EQ(t.st_mode & 07777, 0640u);
    EXPECT_EQ(t.st_gid, *group);
    if (admin) EXPECT_EQ(t.st_uid, someone);
    EXPECT_EQ(c.st_mode & 07777, 0600u);
    EXPECT_EQ(read_bytes(cover), options_.cover->data);
    EXPECT_EQ(n.st_mode & 07777, fresh);  // nothing replaced: the mode a new file gets
    EXPECT_EQ(n.st_gid, ::getegid());
  }
}

// What an --overwrite run killed between moving an old file aside and moving the new one
// in leaves, on a file system without hard links: the old file only under its hidden
// name, here '.01 Song A1.flac.old.part'; and an old copy kept aside of a track already
// replaced, '.02 Song A2.flac.old.part'.
TEST_F(ExportRun, TheNextRunHoldingTheLockFinishesAnInterruptedOverwrite) {
  if (!test::require_programs({"flac"})) return;
  const stdfs::path aside1 = album() / ".01 Song A1.flac.old.part",
                    aside2 = album() / ".02 Song A2.flac.old.part";
  const std::vector<uint8_t> old1 = {'o', 'l', 'd', '1'}, old2 = {'o', 'l', 'd', '2'},
                             new2 = {'n', 'e', 'w', '2'};
  auto interrupted = [&](bool second_too) {
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(aside1, old1);
    if (second_too) {
      write_bytes(aside2, old2);
      write_bytes(album() / "02 Song A2.flac", new2);
    }
  };
  enum class Failure {
    None,
    WritePass,  // a track runs past its recording
    Commit,     // a folder stands at the third track's name, after the second is replaced
  };
  struct Case {
    const char* name;
    bool overwrite;
    bool lock_offered;
    Failure fails;
  };
  const Case cases[] = {
      {"replaced", true, true, Failure::None},
      {"replacing fails", true, true, Failure::WritePass},
      {"replacing fails after the kept copy's track", true, true, Failure::Commit},
      {"without overwrite", false, true, Failure::None},
      {"without the lock", true, false, Failure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    if (!c.lock_offered) sys_calls().flock = test::flock_not_offered;
    options_.overwrite = c.overwrite;
    AnalysisReport report = report_;
    if (c.fails == Failure::WritePass) report.sides[1].tracks[0].end_frame = 31000;
    interrupted(/*second_too=*/c.overwrite);
    if (c.fails == Failure::Commit) stdfs::create_directory(album() / "03 Song A3.flac");
    auto r = export_tracks(report, release_, options_);
    auto after = snapshot(album());

    if (!c.lock_offered) {  // as found: nothing tells whose the hidden files are
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(after.size(), kAlbumTracks.size() + 2);
      EXPECT_EQ(after[aside1.filename().string()], old1);
      EXPECT_EQ(after[aside2.filename().string()], old2);  // the replaced file went elsewhere
    } else if (!c.overwrite) {  // the old track is back, so it is in the way
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ExportError::Kind::Exists);
      EXPECT_EQ(r.error().paths, (std::vector<stdfs::path>{album() / "01 Song A1.flac"}));
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{{"01 Song A1.flac", old1}}));
    } else if (c.fails == Failure::WritePass) {  // the old track is back; the rest as it was
      ASSERT_FALSE(r);
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", old1},
                           {"02 Song A2.flac", new2},
                           {aside2.filename().string(), old2}}));
    } else if (c.fails == Failure::Commit) {  // the kept copy too, though its track was replaced
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().path, album() / "03 Song A3.flac");
      EXPECT_EQ(r.error().left.put_back, std::vector<stdfs::path>{album() / "01 Song A1.flac"});
      EXPECT_EQ(r.error().left.kept_aside, std::vector<stdfs::path>{aside2});
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", old1},
                           {"02 Song A2.flac", new2},
                           {aside2.filename().string(), old2},
                           {"03 Song A3.flac/", {}}}));
    } else {  // replaced, and the old copies with it
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(after.size(), kAlbumTracks.size());
      for (const auto& [name, frames] : kAlbumTracks) {
        EXPECT_TRUE(whole_track(album() / name, frames)) << name;
      }
    }
  }
}

// Killed at any move of its commit, an --overwrite run loses no old track: a run without
// --overwrite refuses and keeps every one, under its own name or, beside its new track, as
// a copy it names; a run that fails puts back what was moved aside; one that replaces them
// all leaves nothing hidden.
TEST_F(ExportRun, AnOverwriteKilledAtAnyMoveIsFinishedByTheNextRun) {
  if (!test::require_programs({"flac"})) return;
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  AnalysisReport failing = report_;
  failing.sides[1].tracks[0].end_frame = 31000;  // B1 runs past its recording
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "linked aside" : "no links, so moved aside");
    ScopedSysCalls restore;
    if (!links) sys_calls().link = test::link_not_offered;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 40);
      stdfs::remove_all(out_ / "Artist");
      stdfs::create_directories(album());
      for (const auto& [name, frames] : kAlbumTracks) write_bytes(album() / name, old);
      options_.overwrite = true;
      const int status = export_killed_at_move(n);
      if (status == 0) break;
      ASSERT_EQ(status, 9);

      options_.overwrite = false;
      auto refused = export_tracks(report_, release_, options_);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, ExportError::Kind::Exists);
      std::vector<stdfs::path> kept;
      for (const auto& [name, frames] : kAlbumTracks) {
        SCOPED_TRACE(name);
        if (read_bytes(album() / name) == old) continue;  // else a whole new track, checked below
        const stdfs::path aside = album() / ("." + name + ".old.part");
        EXPECT_EQ(read_bytes(aside), old);
        kept.push_back(aside);
      }
      EXPECT_EQ(refused.error().left.kept_aside, kept);
      // Nothing hidden but the kept copies.
      EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size() + kept.size());

      options_.overwrite = true;
      ASSERT_FALSE(export_tracks(failing, release_, options_));
      expect_old_or_whole_tracks();
      auto r = export_tracks(report_, release_, options_);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
    }
  }
}

// What an --overwrite run killed between setting its first old track aside and moving the
// new one in leaves where names can't be swapped: that track only under its hidden name,
// every temporary file, and the other old files under their names.
TEST_F(ExportRun, ARunWithoutOverwriteFinishesAnInterruptedOverwriteFirst) {
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  std::vector<stdfs::path> finals;
  for (const auto& [name, frames] : kAlbumTracks) finals.push_back(album() / name);
  finals.push_back(album() / "folder.jpg");
  struct Case {
    const char* name;
    bool lock_offered;
    bool temporaries;  // else only a copy the user set aside by hand
  };
  const Case cases[] = {
      {"killed between two moves", true, true},
      {"a copy set aside by hand", true, false},
      {"without the lock", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    if (!c.lock_offered) sys_calls().flock = test::flock_not_offered;
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    for (size_t i = 1; i < finals.size(); ++i) write_bytes(finals[i], old);
    write_bytes(album() / ".01 Song A1.flac.old.part", old);
    if (c.temporaries) {
      for (const auto& [name, frames] : kAlbumTracks) {
        write_bytes(album() / ("." + name + ".part.flac"), {'p', 'a', 'r', 't'});
      }
      write_bytes(album() / ".folder.jpg.part", {'p', 'a', 'r', 't'});
    }
    const auto before = snapshot(album());

    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, ExportError::Kind::Exists);
    if (!c.lock_offered) {  // nothing tells an interrupted run's files from a live one's
      EXPECT_EQ(r.error().paths, std::vector<stdfs::path>(finals.begin() + 1, finals.end()));
      EXPECT_TRUE(r.error().left.put_back.empty());
      EXPECT_EQ(snapshot(album()), before);
      continue;
    }
    // The first track is back and listed like the others; nothing hidden is left.
    EXPECT_EQ(r.error().paths, finals);
    EXPECT_EQ(r.error().left.put_back, std::vector<stdfs::path>{finals[0]});
    std::map<std::string, std::vector<uint8_t>> want;
    for (const auto& f : finals) want[f.filename().string()] = old;
    EXPECT_EQ(snapshot(album()), want);
  }
}

// Between the moves a name this run has filled may come to name another program's file:
// the user's own, or a second export's where the folder keeps no lock.
TEST_F(ExportRun, ARollbackLeavesANameThatNowNamesAnotherFile) {
  if (!test::require_programs({"flac"})) return;
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'}, old = {'o', 'l', 'd'};
  const stdfs::path first = album() / "01 Song A1.flac";
  struct Case {
    const char* name;
    bool overwrite;      // an old first track is replaced
    bool second_export;  // else the user moves their own file onto the first track
  };
  const Case cases[] = {
      {"the user's file, and a cover in the way", false, false},
      {"the user's file over a replaced track", true, false},
      {"a second export's tracks, without the lock", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    if (c.second_export) sys_calls().flock = test::flock_not_offered;
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    if (c.overwrite) write_bytes(first, old);
    options_.overwrite = c.overwrite;
    // The seventh move is the cover's, the eighth where the old first track gets its
    // set-aside name first: every track is in place by then.
    RenameStop stop(c.overwrite ? 8 : 7, [&] {
      if (c.second_export) {
        ExportOptions second = options_;
        second.cover.reset();
        second.overwrite = true;
        auto done = export_tracks(report_, release_, second);
        EXPECT_TRUE(done) << done.error().message();
        return false;
      }
      write_bytes(dir_ / "mine", mine);
      stdfs::rename(dir_ / "mine", first);
      if (c.overwrite) return false;
      write_bytes(album() / "folder.jpg", mine);
      return true;  // the cover's move finds it
    });
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, album() / "folder.jpg");
    if (!c.overwrite) EXPECT_TRUE(r.error().left.empty());
    const auto after = snapshot(album());
    if (c.second_export) {
      EXPECT_EQ(after.size(), kAlbumTracks.size());
      for (const auto& [name, frames] : kAlbumTracks) {
        EXPECT_TRUE(whole_track(album() / name, frames)) << name;
      }
    } else if (c.overwrite) {  // the old track can't go back: it waits aside, and is named
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", mine}, {".01 Song A1.flac.old.part", old}}));
      EXPECT_EQ(r.error().left.waiting, std::vector<stdfs::path>{album() / ".01 Song A1.flac.old.part"});
    } else {
      EXPECT_EQ(r.error().message(),
                "could not write " + (album() / "folder.jpg").string() + ": File exists");
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", mine}, {"folder.jpg", mine}}));
    }
  }
}

// Where the file system offers no folder lock, two runs that meet in a folder are told
// apart by the temporary names alone.
TEST_F(ExportRun, EveryTemporaryFileIsMadeOwnerOnlyBeforeAnyIsWritten) {
  if (!test::require_programs({"flac"})) return;
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  // The first run has one worker, so it writes its tracks one after the other; the second
  // as many as it likes.
  ScopedThreadCalls processors;
  static int asked;
  asked = 0;
  thread_calls().processors = []() -> size_t { return ++asked == 1 ? 1 : 4; };
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  struct Sink : ProgressSink {
    std::function<void()> on_first_write;
    std::atomic<int> writes{0};
    void report(ProgressEvent e) override {
      if (std::holds_alternative<WritingTrack>(e) && ++writes == 1 && on_first_write) on_first_write();
    }
    bool cancelled() override { return false; }
  };
  std::map<std::string, mode_t> made;  // hidden files when the first track is written
  std::optional<std::expected<ExportSummary, ExportError>> second;
  int second_writes = -1;
  Sink sink;
  sink.on_first_write = [&] {
    for (const auto& e : stdfs::directory_iterator(album())) {
      made[e.path().filename().string()] = stat_of(e.path()).st_mode & 07777;
    }
    Sink second_sink;
    second = export_tracks_with_progress(report_, release_, options_, second_sink);
    second_writes = second_sink.writes;
  };
  auto first = export_tracks_with_progress(report_, release_, options_, sink);
  ASSERT_TRUE(first) << first.error().message();

  std::map<std::string, mode_t> want;
  for (const auto& [name, frames] : kAlbumTracks) want["." + name + ".part.flac"] = 0600;
  want[".folder.jpg.part"] = 0600;
  EXPECT_EQ(made, want);
  // The second run stops at the first name, having written nothing.
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().message(),
            in_the_way(album() / "01 Song A1.flac", album() / ".01 Song A1.flac.part.flac"));
  EXPECT_EQ(second_writes, 0);
  for (const auto& [name, frames] : kAlbumTracks) {
    EXPECT_TRUE(whole_track(album() / name, frames)) << name;
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size() + 1);  // and folder.jpg
}

// A reader who opens a track while it is written keeps what the creating call allowed, so
// the file is made owner-only and takes the umask's mode just before its name; a file
// system that refuses the change leaves it owner-only.
TEST_F(ExportRun, ATrackIsOwnerOnlyFromItsCreationThenTakesTheUmasksMode) {
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  struct Case {
    const char* name;
    mode_t umask;
    bool bits_refused;
    mode_t want;
  };
  const Case cases[] = {
      {"umask 022", 022, false, 0644},
      {"umask 077", 077, false, 0600},
      {"umask 002", 002, false, 0664},
      {"bits refused by the file system", 022, true, 0600},
  };
  static std::mutex lock;
  static std::map<std::string, mode_t> asked;  // hidden file -> mode its creation asked for
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    asked.clear();
    ScopedSysCalls restore;
    sys_calls().open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0 && stdfs::path(path).filename().string().starts_with(".")) {
        std::lock_guard<std::mutex> hold(lock);
        asked[stdfs::path(path).filename().string()] = mode;
      }
      return ::open(path, flags, mode);
    };
    if (c.bits_refused) {
      sys_calls().fchmod = [](int, mode_t) {
        errno = EPERM;
        return -1;
      };
    }
    const mode_t saved = ::umask(c.umask);
    auto r = export_tracks(report_, release_, options_);
    ::umask(saved);
    ASSERT_TRUE(r) << r.error().message();
    std::map<std::string, mode_t> want_asked, want_modes, modes;
    for (const auto& [name, frames] : kAlbumTracks) {
      want_asked["." + name + ".part.flac"] = 0600;
      want_modes[name] = c.want;
    }
    want_asked[".folder.jpg.part"] = 0600;
    want_modes["folder.jpg"] = c.want;
    for (const auto& e : stdfs::directory_iterator(album())) {
      modes[e.path().filename().string()] = stat_of(e.path()).st_mode & 07777;
    }
    EXPECT_EQ(asked, want_asked);
    EXPECT_EQ(modes, want_modes);
  }
}

// A folder's default ACL, not the umask, decides what a file made there gets: a track
// ends with the mode and the access ACL of a file made there with 0666.
TEST_F(ExportRun, ATrackInAFolderWithADefaultAclGetsWhatAnyNewFileThereGets) {
  const std::optional<gid_t> group = other_group();
  if (!group) GTEST_SKIP() << "the process belongs to no second group";
  stdfs::create_directories(album());
  // The owner rw, the owning group r, a second group rw, mask rw, others nothing.
  const std::vector<std::pair<uint16_t, uint32_t>> entries = {
      {0x01, 6}, {0x04, 4}, {0x08, 6}, {0x10, 6}, {0x20, 0}};
  std::string acl = {2, 0, 0, 0};
  for (const auto& [tag, perm] : entries) {
    const uint32_t id = tag == 0x08 ? *group : 0xFFFFFFFFu;
    const uint8_t entry[8] = {static_cast<uint8_t>(tag), 0, static_cast<uint8_t>(perm), 0,
                              static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    acl.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  if (::setxattr(album().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no ACLs";
  }
  const auto access_acl = [](const stdfs::path& p) {
    std::string out(4096, '\0');
    const ssize_t n = ::getxattr(p.c_str(), "system.posix_acl_access", out.data(), out.size());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  };
  const int fd = ::open((album() / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const mode_t want_mode = stat_of(album() / "probe").st_mode & 07777;
  const std::string want_acl = access_acl(album() / "probe");
  stdfs::remove(album() / "probe");
  ASSERT_EQ(want_mode, 0660u);
  ASSERT_FALSE(want_acl.empty());

  const mode_t saved = ::umask(022);  // would give 0644
  auto r = export_tracks(report_, release_, options_);
  ::umask(saved);
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& [name, frames] : kAlbumTracks) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stat_of(album() / name).st_mode & 07777, want_mode);
    EXPECT_EQ(access_acl(album() / name), want_acl);
  }
}

// getfacl's listing of a file's access ACL, by names and without effective rights.
std::string listed_acl(const stdfs::path& p) {
  return run_command("getfacl --access --omit-header --no-effective --absolute-names -- " + quote(p)).out;
}

// The file has an access ACL beyond its permission bits.
bool has_access_acl(const stdfs::path& p) {
  return ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// A replaced track takes the old one's access ACL, or none where it had none, never what
// the folder's default ACL gives new files; a new track takes the mode of a default ACL of
// any size. A default ACL of over 512 entries (4 KB) needs a file system that holds it:
// ext4 doesn't, tmpfs does.
TEST_F(ExportRun, AReplacedTrackKeepsItsAclAndANewOneTakesADefaultAclOfAnySize) {
  if (!test::require_programs({"getfacl", "setfacl"})) return;
  if (::getpwnam("nobody") == nullptr || ::getpwnam("daemon") == nullptr || ::getgrnam("daemon") == nullptr) {
    GTEST_SKIP() << "no user nobody, or no user and group daemon";
  }
  const std::optional<gid_t> group = other_group();
  std::string big_default = "u::rw-,g::r--,m::rw-,o::---";
  for (int i = 0; i < 600; ++i) big_default += ",u:" + std::to_string(10000 + i) + ":r--";
  struct Case {
    const char* name;
    std::string folder_default;  // setfacl -d -m entries, or none
    const char* track_acl;       // the old track's own entries beside its bits; nullptr: no old track
    mode_t track_mode;
    bool group_refused;          // the user may not give the old track's group
    mode_t want_mode;
    const char* want_acl;        // the new track's listing; nullptr: the old track's
  };
  const Case cases[] = {
      {"no ACL, in a folder whose default lets nobody in", "u:nobody:rwx", "", 0640, false, 0640, nullptr},
      {"its own entry", "", "u:daemon:r--", 0640, false, 0640, nullptr},
      {"its own entry, in a folder whose default lets nobody in", "u:nobody:rwx", "u:daemon:r--", 0640, false,
       0640, nullptr},
      // Like the bits, the mask gives no one (daemon here) more than others had; and one in
      // both the user's group and the group daemon gets no more than daemon's entry.
      {"its own entries, in a group the user may not give", "", "u:daemon:rw-,g:daemon:---", 0664, true, 0644,
       "user::rw-\nuser:daemon:rw-\ngroup::---\ngroup:daemon:---\nmask::r--\nother::r--\n\n"},
      {"no old track, a default of 601 entries", big_default, nullptr, 0, false, 0660, nullptr},
  };
  test::TempFolder elsewhere(stdfs::is_directory("/dev/shm") ? "/dev/shm" : stdfs::temp_directory_path());
  options_.overwrite = true;
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group_refused && !group) {
      skipped.push_back(std::string(c.name) + ": the process belongs to no second group");
      continue;
    }
    // The first folder whose file system keeps the row's ACLs.
    bool kept = false;
    for (const stdfs::path& root : {dir_ / "out", elsewhere / "out"}) {
      out_ = root;
      options_.output_dir = out_;
      stdfs::remove_all(out_ / "Artist");
      stdfs::create_directories(album());
      kept = c.folder_default.empty() ||
             run_command("setfacl -d -m " + c.folder_default + " " + quote(album())).status == 0;
      if (kept && c.track_acl != nullptr) {
        const stdfs::path track = album() / "01 Song A1.flac";
        write_bytes(track, {'o', 'l', 'd'});  // inheriting the folder's default entries
        ASSERT_EQ(run_command("setfacl -b " + quote(track)).status, 0);
        if (c.group_refused) ASSERT_EQ(::chown(track.c_str(), ::geteuid(), *group), 0);
        ASSERT_EQ(::chmod(track.c_str(), c.track_mode), 0);
        kept = *c.track_acl == '\0' || run_command("setfacl -m " + std::string(c.track_acl) + " " + quote(track)).status == 0;
      }
      if (kept) break;
    }
    if (!kept) {
      skipped.push_back(std::string(c.name) + ": the file systems here refuse its ACLs");
      continue;
    }
    const stdfs::path track = album() / "01 Song A1.flac";
    const std::string old_acl = c.track_acl != nullptr ? listed_acl(track) : "";
    const bool old_has_acl = c.track_acl != nullptr && has_access_acl(track);

    ScopedSysCalls restore;
    if (c.group_refused) {
      sys_calls().fchown = [](int fd, uid_t owner, gid_t to) -> int {
        if (to != static_cast<gid_t>(-1) && to != ::getegid()) {
          errno = EPERM;
          return -1;
        }
        return ::fchown(fd, owner, to);
      };
    }
    const mode_t saved = ::umask(022);  // would give 0644
    auto r = export_tracks(report_, release_, options_);
    ::umask(saved);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(read_bytes(track), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(stat_of(track).st_mode & 07777, c.want_mode);
    if (c.track_acl == nullptr) continue;
    EXPECT_EQ(listed_acl(track), c.want_acl != nullptr ? c.want_acl : old_acl);
    EXPECT_EQ(has_access_acl(track), old_has_acl);
  }
  if (!skipped.empty()) {
    std::string why;
    for (const std::string& s : skipped) why += "\n" + s;
    GTEST_SKIP() << "rows skipped:" << why;
  }
}

// In a folder this run holds locked no export is writing, so what it can't remove at a
// temporary name is named for what it is.
TEST_F(ExportRun, InAHeldFolderWhatStandsAtATemporaryNameIsNamed) {
  stdfs::create_directories(album() / ".03 Song A3.flac.part.flac" / "inside");
  const auto before = snapshot(out_);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite" : "without overwrite");
    options_.overwrite = overwrite;
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not write " + (album() / "03 Song A3.flac").string() + ": " +
                                       (album() / ".03 Song A3.flac.part.flac").string() +
                                       " is in the way: a folder stands there; remove or rename "
                                       "it, or choose another folder");
    EXPECT_EQ(snapshot(out_), before);
  }
}

TEST_F(ExportRun, AGroupTheUserMayNotGiveGetsNoMoreThanOthersHad) {
  const std::optional<gid_t> group = other_group();
  if (!group) GTEST_SKIP() << "the process belongs to no second group";
  ScopedSysCalls restore;
  // A user outside the old files' group may give a file only their own.
  sys_calls().fchown = [](int fd, uid_t owner, gid_t to) -> int {
    if (to != static_cast<gid_t>(-1) && to != ::getegid()) {
      errno = EPERM;
      return -1;
    }
    return ::fchown(fd, owner, to);
  };
  options_.overwrite = true;
  struct Case {
    const char* name;
    mode_t old_mode;
    mode_t new_mode;
  };
  const Case cases[] = {
      {"01 Song A1.flac", 0640, 0600},  // the group's readers are not the user's group
      {"02 Song A2.flac", 0664, 0644},  // what others could, group and others still can
      {"03 Song A3.flac", 02775, 0755},
      {"04 Untitled.flac", 0600, 0600},
  };
  stdfs::create_directories(album());
  for (const Case& c : cases) {
    write_bytes(album() / c.name, {'o', 'l', 'd'});
    ASSERT_EQ(::chown((album() / c.name).c_str(), ::geteuid(), *group), 0);
    ASSERT_EQ(::chmod((album() / c.name).c_str(), c.old_mode), 0);
  }
  auto r = export_tracks(report_, release_, options_);
  ASSERT_TRUE(r) << r.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct stat st = stat_of(album() / c.name);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    EXPECT_EQ(st.st_gid, ::getegid());
  }
}

TEST_F(ExportRun, AnOutputPathTooLongDownTheTreeTakesBackEveryFolderItMade) {
  // Folders of 200-character names, well past the 4096 bytes a path may have.
  stdfs::path deep = out_;
  while (deep.native().size() < 4096 + 1000) deep /= std::string(200, 'd');
  options_.output_dir = deep;
  const auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
  EXPECT_TRUE(r.error().message().ends_with(": File name too long")) << r.error().message();
  EXPECT_EQ(snapshot(out_), before);
}

// However few files the process may open, an overwrite loses and changes no old track: it
// stops before writing, saying how many it needs, or fails and puts every one back, or
// replaces them all keeping their bits; nothing stays hidden.
TEST_F(ExportRun, UnderAnyOpenFileLimitAnOverwriteLosesAndChangesNoOldTrack) {
  constexpr size_t kTracks = 30;
  const std::vector<std::string> names = use_many_tracks(kTracks);
  options_.overwrite = true;
  // Two writers: the write pass then needs fewer descriptors than the commit did.
  ScopedThreadCalls two_processors;
  thread_calls().processors = [] { return size_t{2}; };
  thread_calls().cpu_quota = []() -> std::optional<size_t> { return std::nullopt; };
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::optional<size_t> base = open_file_count();
  ASSERT_TRUE(base);
  const auto old_of = [](size_t i) { return std::vector<uint8_t>{'o', 'l', 'd', static_cast<uint8_t>(i)}; };
  const size_t most = 4 * kTracks + 40;  // past any need
  size_t refused = 0, succeeded = 0;
  for (size_t extra = 0; extra <= most; extra += 4) {
    for (bool last_move_fails : {false, true}) {
      SCOPED_TRACE(fmt::format("{} descriptors more than open{}", extra,
                               last_move_fails ? ", the last move failing" : ""));
      stdfs::remove_all(out_ / "Artist");
      stdfs::create_directories(album());
      for (size_t i = 0; i < kTracks; ++i) {
        write_bytes(album() / names[i], old_of(i));
        ASSERT_EQ(::chmod((album() / names[i]).c_str(), 0600), 0);
      }
      std::optional<RenameStop> stop;  // each track's link, then its rename
      if (last_move_fails) stop.emplace(static_cast<int>(2 * kTracks), [] { return false; });
      struct rlimit low = saved;
      low.rlim_cur = std::min<rlim_t>(*base + extra, saved.rlim_max);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
      auto r = export_tracks(report_, release_, options_);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
      stop.reset();

      const auto after = snapshot(album());
      EXPECT_EQ(after.size(), kTracks);  // nothing hidden
      for (size_t i = 0; i < kTracks; ++i) {
        SCOPED_TRACE(names[i]);
        const stdfs::path track = album() / names[i];
        EXPECT_EQ(stat_of(track).st_mode & 07777, 0600u);
        ASSERT_TRUE(after.contains(names[i]));
        const std::vector<uint8_t>& bytes = after.at(names[i]);
        if (!r) {
          EXPECT_EQ(bytes, old_of(i));
        } else {
          EXPECT_TRUE(bytes.size() > 4 && std::equal(bytes.begin(), bytes.begin() + 4, "fLaC"));
        }
      }
      if (r) {
        EXPECT_FALSE(last_move_fails);
        ++succeeded;
      } else if (r.error().kind == ExportError::Kind::OpenFiles) {
        EXPECT_TRUE(r.error().message().starts_with("this export needs up to ")) << r.error().message();
        const std::string limit_told =
            fmt::format("this process may open {}; raise the limit (ulimit -n ", low.rlim_cur);
        EXPECT_NE(r.error().message().find(limit_told), std::string::npos) << r.error().message();
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(succeeded, 0u);
}

// A track's read-back that the system can't open is an I/O error of the track, not a
// failed verification.
TEST_F(ExportRun, AReadBackTheSystemRefusesIsAnIoError) {
  for (bool flac : {true, false}) {
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    options_.flac = flac;
    ScopedSysCalls restore;
    static SysCalls real;
    real = sys_calls();
    sys_calls().open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0 &&
          std::string_view(path).find(".part.") != std::string_view::npos) {
        errno = EMFILE;
        return -1;
      }
      return real.open(path, flags, mode);
    };
    const auto before = snapshot(out_);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
    EXPECT_TRUE(r.error().message().ends_with(": Too many open files")) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("could not write " + album().string() + "/"))
        << r.error().message();
    EXPECT_EQ(snapshot(out_), before);
  }
}

// Temporary files that even the rollback can't remove (exFAT with its folder and the disk
// full answers ENOSPC to an unlink) are named.
TEST_F(ExportRun, WhatTheRollbackCannotRemoveIsNamed) {
  std::vector<stdfs::path> temporaries;
  for (const auto& [name, frames] : kAlbumTracks) {
    temporaries.push_back(album() / ("." + name + ".part.flac"));
  }
  {
    ScopedSysCalls restore;
    sys_calls().write = test::write_until_disk_full;
    sys_calls().unlink = [](const char*) {
      errno = ENOSPC;
      return -1;
    };
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().left.not_removed, temporaries);
  }
  for (const stdfs::path& temp : temporaries) EXPECT_TRUE(stdfs::exists(temp)) << temp;
}

// What stands at a temporary name stops the run, but only once every old track whose name
// is missing has gone back.
TEST_F(ExportRun, AFolderAtATemporaryNameStopsTheRunOnlyOnceTheOldTracksAreBack) {
  const std::vector<uint8_t> old1 = {'o', 'l', 'd', '1'}, old3 = {'o', 'l', 'd', '3'};
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite" : "without overwrite");
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album() / ".03 Song A3.flac.part.flac" / "inside");
    write_bytes(album() / ".01 Song A1.flac.old.part", old1);
    write_bytes(album() / ".03 Song A3.flac.old.part", old3);
    options_.overwrite = overwrite;
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("is in the way: a folder stands there"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(r.error().left.put_back,
              (std::vector<stdfs::path>{album() / "01 Song A1.flac", album() / "03 Song A3.flac"}));
    EXPECT_EQ(snapshot(album()), (std::map<std::string, std::vector<uint8_t>>{
                                     {"01 Song A1.flac", old1},
                                     {"03 Song A3.flac", old3},
                                     {".03 Song A3.flac.part.flac/", {}},
                                     {".03 Song A3.flac.part.flac/inside/", {}}}));
  }
}

// Without the folder's lock, kept copies of a track are another run's as much as an
// interrupted one's: the run touches none and names each, whether it succeeds or stops.
TEST_F(ExportRun, WithoutTheLockKeptCopiesAreLeftAsTheyAreAndNamed) {
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'}, old = {'o', 'l', 'd'};
  const stdfs::path track = album() / "02 Song A2.flac";
  const std::vector<stdfs::path> copies = {album() / ".02 Song A2.flac.old.1.part",
                                           album() / ".02 Song A2.flac.old.part"};
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite, which succeeds" : "without overwrite, which stops");
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(track, old);
    for (const stdfs::path& copy : copies) write_bytes(copy, kept);
    options_.overwrite = overwrite;
    auto r = export_tracks(report_, release_, options_);
    ASSERT_EQ(r.has_value(), overwrite);
    EXPECT_EQ(r ? r->left.untouched : r.error().left.untouched, copies);
    for (const stdfs::path& copy : copies) EXPECT_EQ(read_bytes(copy), kept) << copy;
    EXPECT_EQ(read_bytes(track) == old, !overwrite);
  }
}

// With every set-aside name of a track in place taken, the old track could not be kept
// until the new one is in place: the run stops before it writes anything.
TEST_F(ExportRun, AnOverwriteWhoseSetAsideNamesAreAllTakenStopsBeforeWriting) {
  options_.overwrite = true;
  const stdfs::path track = album() / "02 Song A2.flac";
  for (bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "in a folder it locks" : "where no lock is offered");
    ScopedSysCalls restore;
    static int created;
    static SysCalls real;
    created = 0;
    real = sys_calls();
    sys_calls().open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0) ++created;
      return real.open(path, flags, mode);
    };
    if (!locks) sys_calls().flock = test::flock_not_offered;
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(track, {'o', 'l', 'd'});
    const std::vector<stdfs::path> asides = set_aside_paths(track);
    for (const stdfs::path& aside : asides) write_bytes(aside, {'k', 'e', 'p', 't'});
    const auto before = snapshot(out_);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), ExportError::aside_names_taken(track, asides).message());
    EXPECT_EQ(created, 0);
    EXPECT_EQ(snapshot(out_), before);
    const std::vector<stdfs::path> newest_first(asides.rbegin(), asides.rend());
    EXPECT_EQ(locks ? r.error().left.kept_aside : r.error().left.untouched, newest_first);
  }
}

}  // namespace
}  // namespace varnalo::core::export_

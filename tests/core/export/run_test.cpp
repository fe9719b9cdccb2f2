// The export run: what it writes, the level pass, cancelling, and failures of the write
// pass.
#include "core/export/run.h"


#include <algorithm>
#include <set>
#include <string_view>

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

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

// A folder the run would write into on a read-only file system stops it before it measures
// or says it is writing, with the line its first write there gives, and nothing made.
TEST_F(ExportRun, AReadOnlyOutputFolderIsRefusedBeforeWriting) {
  options_.normalize = true;
  struct Case {
    const char* name;
    bool album_stands;
    stdfs::path read_only;  // the folder whose file system is read-only
    std::string want;
  };
  const std::string erofs = std::make_error_code(std::errc::read_only_file_system).message();
  const Case cases[] = {
      {"folders to make", false, out_, "could not write " + album().string() + ": " + erofs},
      {"an album folder that stands", true, out_,
       "could not write " + (album() / "01 Song A1.flac").string() + ": " + erofs},
      {"an album folder mounted read-only", true, album(),
       "could not write " + (album() / "01 Song A1.flac").string() + ": " + erofs},
  };
  static stdfs::path read_only;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    if (c.album_stands) stdfs::create_directories(album());
    const auto before = snapshot(out_);
    ScopedSysCalls restore;
    read_only = c.read_only;
    // What makes a name below the read-only folder fails as such a file system fails it.
    static const auto below = [](int dir, const char* name) {
      const stdfs::path p = test::path_at(dir, name);
      return std::mismatch(read_only.begin(), read_only.end(), p.begin(), p.end()).first == read_only.end();
    };
    sys_calls().mkdirat = [](int dir, const char* name, mode_t mode) {
      if (below(dir, name)) {
        errno = EROFS;
        return -1;
      }
      return ::mkdirat(dir, name, mode);
    };
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0 && below(dir, name)) {
        errno = EROFS;
        return -1;
      }
      return ::openat(dir, name, flags, mode);
    };
    struct Sink : ProgressSink {
      std::atomic<int> begun{0};
      void report(ProgressEvent e) override {
        if (std::holds_alternative<WritingBegins>(e) || std::holds_alternative<MeasuringLevels>(e)) ++begun;
      }
      bool cancelled() override { return false; }
    } sink;
    auto r = export_tracks_with_progress(report_, release_, options_, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(sink.begun.load(), 0);
    EXPECT_EQ(snapshot(out_), before);
  }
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

// A track's read-back that the system can't open is an I/O error of the track, not a
// failed verification.
TEST_F(ExportRun, AReadBackTheSystemRefusesIsAnIoError) {
  for (bool flac : {true, false}) {
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    options_.flac = flac;
    ScopedSysCalls restore;
    static SysCalls real;
    real = sys_calls();
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_PATH) == 0 &&
          std::string_view(name).find(".part.") != std::string_view::npos) {
        errno = EMFILE;
        return -1;
      }
      return real.openat(dir, name, flags, mode);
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

// Faults on the export's temporary files alone: a call on a name that holds `marker`
// (".part." in a track's ".NAME.part.EXT", ".jpg.part" in the cover's), or a read through a
// descriptor opened on one (the read-back).
class TemporaryFaults {
 public:
  enum class Site { Create, Write, Patch, Sync, OpenBack, ReadBack, DamagedBack, FinalMode, Move };

  TemporaryFaults(Site site, std::string_view marker) {
    site_ = site;
    marker_ = marker;
    real_ = sys_calls();
    sys_calls().openat = [](int dir, const char* path, int flags, mode_t mode) {
      const bool reading = (flags & (O_ACCMODE | O_CREAT | O_PATH)) == O_RDONLY;
      if (temporary(path)) {
        if (site_ == Site::Create && (flags & O_CREAT) != 0) return fail(ENOSPC);
        if (site_ == Site::OpenBack && reading) return fail(EIO);
      }
      const int fd = real_.openat(dir, path, flags, mode);
      if (fd >= 0 && reading && temporary(path)) {
        std::lock_guard guard(lock_);
        read_back_.insert(fd);
      }
      return fd;
    };
    sys_calls().close = [](int fd) {
      {
        std::lock_guard guard(lock_);
        read_back_.erase(fd);
      }
      return real_.close(fd);
    };
    sys_calls().read = [](int fd, void* buf, size_t count) -> ssize_t {
      if (site_ == Site::ReadBack && reads_back(fd)) return fail(EIO);
      return real_.read(fd, buf, count);
    };
    sys_calls().pread = [](int fd, void* buf, size_t count, off_t offset) -> ssize_t {
      if (site_ == Site::ReadBack && reads_back(fd)) return fail(EIO);
      const ssize_t got = real_.pread(fd, buf, count, offset);
      // The header reads back changed: a byte of FLAC's STREAMINFO, the WAV's form type
      // ("WAVE" as "wAVE").
      if (site_ == Site::DamagedBack && got > 11 && offset == 0 && reads_back(fd)) {
        static_cast<char*>(buf)[8] ^= 0x20;
      }
      return got;
    };
    // Only the export's files are written, through descriptors of their own.
    sys_calls().write = [](int fd, const void* buf, size_t count) -> ssize_t {
      if (site_ == Site::Write) return fail(ENOSPC);
      return real_.write(fd, buf, count);
    };
    sys_calls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
      if (site_ == Site::Patch) return fail(ENOSPC);
      return real_.pwrite(fd, buf, count, offset);
    };
    sys_calls().fsync = [](int fd) {
      if (site_ == Site::Sync) return fail(ENOSPC);
      return real_.fsync(fd);
    };
    sys_calls().fchmod = [](int fd, mode_t mode) {
      if (site_ == Site::FinalMode) return fail(EIO);
      return real_.fchmod(fd, mode);
    };
    sys_calls().renameat_noreplace = [](int dir, const char* from, const char* to) {
      if (site_ == Site::Move && temporary(from)) return fail(EIO);
      return real_.renameat_noreplace(dir, from, to);
    };
  }

 private:
  static bool temporary(const char* path) {
    return std::string_view(path).find(marker_) != std::string_view::npos;
  }
  static bool reads_back(int fd) {
    std::lock_guard guard(lock_);
    return read_back_.contains(fd);
  }
  static int fail(int err) {
    errno = err;
    return -1;
  }

  ScopedSysCalls restore_;
  static inline Site site_ = Site::Create;
  static inline std::string_view marker_;
  static inline SysCalls real_;
  static inline std::mutex lock_;
  static inline std::set<int> read_back_;
};

TEST_F(ExportRun, AFailureOnATemporaryFileNamesItsFinalPath) {
  using Site = TemporaryFaults::Site;
  const std::string enospc = std::make_error_code(std::errc::no_space_on_device).message();
  const std::string eio = std::make_error_code(std::errc::io_error).message();
  struct Case {
    const char* name;
    Site site;
    std::string flac_want;  // after the final path
    std::string wav_want;
    bool cover = false;     // the fault is on the cover's temporary file
  };
  const Case cases[] = {
      {"not created", Site::Create, ": " + enospc, ": " + enospc},
      {"a write", Site::Write, ": " + enospc, ": " + enospc},
      {"the header written last", Site::Patch, ": " + enospc, ": " + enospc},
      {"the sync", Site::Sync, ": " + enospc, ": " + enospc},
      {"not opened to be read back", Site::OpenBack, ": " + eio, ": " + eio},
      {"a read back", Site::ReadBack, ": " + eio, ": " + eio},
      {"read back damaged", Site::DamagedBack, ": the metadata read back differs from what was written",
       ": unsupported audio: not a WAV or AIFF file"},
      {"its final mode", Site::FinalMode, ": " + eio, ": " + eio},
      {"the move into place", Site::Move, ": " + eio, ": " + eio},
      {"the cover's not created", Site::Create, ": " + enospc, ": " + enospc, true},
      {"the cover's move into place", Site::Move, ": " + eio, ": " + eio, true},
  };
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  const auto before = snapshot(out_);
  for (const Case& c : cases) {
    for (const bool flac : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (flac ? ", FLAC" : ", WAV"));
      options_.flac = flac;
      std::expected<ExportSummary, ExportError> r;
      {
        TemporaryFaults fault(c.site, c.cover ? ".jpg.part" : ".part.");
        r = export_tracks(report_, release_, options_);
      }
      ASSERT_FALSE(r);
      const stdfs::path named = album() / (c.cover ? "folder.jpg" : flac ? "01 Song A1.flac" : "01 Song A1.wav");
      const bool verify = c.site == Site::DamagedBack;
      const std::string opening = verify ? "verification failed for " : "could not write ";
      EXPECT_EQ(r.error().message(), opening + named.string() + (flac ? c.flac_want : c.wav_want));
      EXPECT_EQ(r.error().chain().joined(), r.error().message());
      EXPECT_EQ(snapshot(out_), before);
    }
  }
}

}  // namespace
}  // namespace varnalo::core::export_

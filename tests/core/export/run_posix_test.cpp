// The export run on POSIX: failures of the write pass and of the read-back put in through
// the system-call seam, and a run killed while it writes.
#include "core/export/run.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// A folder the run would write into on a read-only file system stops it before it measures
// or says it is writing, with the line its first write there gives, and nothing made.
TEST_F(ExportRun, AReadOnlyOutputFolderIsRefusedBeforeWriting) {
  // With levels to measure as well, a run that got past the check would report MeasuringLevels or
  // WritingBegins; the sink below counts both.
  options_.normalize = true;
  struct Case {
    const char* name;
    bool album_stands;
    stdfs::path read_only;  // the folder whose file system is read-only
    std::string want;
  };
  // The wording comes from the standard library, so the expected text matches whatever this
  // platform calls the error.
  const std::string erofs = std::make_error_code(std::errc::read_only_file_system).message();
  // What the error names depends on the first write the run attempts: where the folders are
  // missing it is the making of the album folder, and where that folder stands it is the first
  // track's file.
  const Case cases[] = {
      {"folders to make", false, out_, "could not write " + album().string() + ": " + erofs},
      {"an album folder that stands", true, out_,
       "could not write " + (album() / "01 Song A1.flac").string() + ": " + erofs},
      {"an album folder mounted read-only", true, album(),
       "could not write " + (album() / "01 Song A1.flac").string() + ": " + erofs},
  };
  // The hooks below capture nothing, so the folder they check has to live in a static; it is set
  // anew for each case.
  static stdfs::path read_only;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    if (c.album_stands) stdfs::create_directories(album());
    // Taken after the album folder is made, so an empty folder that stood before the run must
    // still stand after it.
    const auto before = snapshot(out_);
    ScopedSysCalls restore;
    read_only = c.read_only;
    // What makes a name below the read-only folder fails as such a file system fails it.
    static const auto below = [](int dir, const char* name) {
      const stdfs::path p = test::path_at(dir, name);
      // Paths are compared component by component, and the name counts when it begins with all of
      // read_only's components. With read_only "/a/out", "/a/out/Artist" and "/a/out" itself
      // match, while "/a/output" and "/a" do not.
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
      // Opens without O_CREAT go through, so the run can still look into folders and hold them; it
      // is the making of a file that fails.
      if ((flags & O_CREAT) != 0 && below(dir, name)) {
        errno = EROFS;
        return -1;
      }
      return ::openat(dir, name, flags, mode);
    };
    struct Sink : ProgressSink {
      // Atomic because events may be reported from worker threads.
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
  // Every sync fails, whichever track reaches it first, yet the error must be track 1's and give
  // its final path, not the temporary name that was being synced.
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
  // The snapshot holds folders as well as files, so the artist and album folders the run made must
  // be gone too.
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AHeaderChangedOnItsWayToTheDiskRollsBack) {
  ScopedSysCalls restore;
  // The drive flips a bit of every FLAC header rewritten in place: STREAMINFO's MD5.
  sys_calls().pwrite = [](int fd, const void* buf, size_t count, off_t offset) -> ssize_t {
    // The change is made in a copy: the caller's buffer stays as it was, so only what lands on the
    // disk differs from what the run meant to write.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + count);
    // A FLAC file opens with 4 bytes of marker, 4 of block header and 34 of STREAMINFO, 42 in all.
    // The MD5 is the last 16 of these, bytes 26 to 41, so byte 30 falls inside it and the audio
    // still decodes.
    if (offset == 0 && count == 42) bytes[30] ^= 0x01;
    return ::pwrite(fd, bytes.data(), count, offset);
  };
  auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::Verify);
  // Every track's header is damaged alike, so only the folder and the reason are checked, not
  // which track is named.
  EXPECT_TRUE(r.error().message().starts_with("verification failed for " + album().string() + "/"))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(".flac: the metadata read back differs from what was written"))
      << r.error().message();
  EXPECT_EQ(snapshot(out_), before);
}

TEST_F(ExportRun, AWorkersBrokenInvariantReachesTheCallerAfterTheRollback) {
  ScopedSysCalls restore;
  // The exception must arrive with its own type and not be turned into an ExportError. The return
  // type is spelled out because a body that only throws would give void.
  sys_calls().fsync = [](int) -> int { throw std::logic_error("broken"); };
  auto before = snapshot(out_);
  EXPECT_THROW((void)export_tracks(report_, release_, options_), std::logic_error);
  EXPECT_EQ(snapshot(out_), before);
}

// A long album (about 40 s of audio per track) so the kill lands mid-write.
TEST_F(ExportRun, AKilledExportLeavesNoHalfWrittenFileUnderAFinalName) {
  if (!test::require_programs({"flac"})) return;
  auto big = dir_ / "big.wav";
  // 200 s of 16-bit stereo at 44100 Hz is 8,820,000 frames, about 35 MB of samples, which gives
  // the export enough work to be caught in the middle.
  test::write_file(big, test::audio::simple_wav(2, 44100, 16, testing::test_signal(44100 * 200, 2, 16, 3)));
  AnalysisReport rep;
  audio::AudioInfo info{audio::Container::Wav, 44100, 2, 16, audio::SampleFormat::Int, 44100 * 200};
  rep.files.push_back({big, info, {}, {}, 0.01, 0, 0});
  std::vector<uint64_t> bounds;
  // Five tracks need six bounds, 1,764,000 frames apart: 0 for the first and 8,820,000 for the
  // last, which is exactly the recording's length.
  for (uint64_t i = 0; i <= 5; ++i) bounds.push_back(i * 44100 * 40);
  rep.sides.push_back(make_side("A", 0, {0, 1, 2, 3, 4}, bounds));
  release_.tracks = {};
  for (std::string p : {"A1", "A2", "A3", "A4", "A5"}) {
    release_.tracks.push_back({p, "Song " + p, std::nullopt, std::nullopt, std::nullopt, {}});
  }

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never returns into the test framework or runs the exit
  // handlers it shares with the parent.
  if (child == 0) {
    auto r = export_tracks(rep, release_, options_);
    ::_exit(r ? 0 : 1);
  }
  // Wait (bounded) until some temporary file is being written, then kill the child.
  bool writing = false;
  // At most 2000 rounds with 5 ms of sleep each, so about 10 s. Until the child has made the album
  // folder the iterator sets ec, and the round ends without an entry.
  for (int i = 0; i < 2000 && !writing; ++i) {
    std::error_code ec;
    for (auto it = stdfs::directory_iterator(album(), ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
      // The file may be renamed between the listing and this look. file_size then returns the
      // largest value there is, which would pass the size test, so size_ec has to be checked too.
      std::error_code size_ec;
      if (it->path().filename().string().starts_with(".") &&
          stdfs::file_size(it->path(), size_ec) > 100000 && !size_ec) {
        writing = true;
      }
    }
    if (!writing) ::usleep(5000);
  }
  ::kill(child, SIGKILL);
  // The child is reaped before the assertions below, so a failing one leaves no process behind.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(writing) << "the export never started writing";
  // Had the child exited by itself before the signal, the checks that follow would say nothing
  // about an interrupted write.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export finished before it was killed";
  // Whatever carries a final name is a complete, verified file; here that is nothing.
  for (const auto& [name, bytes] : snapshot(out_)) {
    std::string file = stdfs::path(name).filename().string();
    if (name.ends_with("/") || file.starts_with(".") || file == "keep.txt") continue;
    // The -t option decodes the whole file without writing any output, so a truncated or damaged
    // track gives a status other than 0.
    auto t = run_command("flac -t -s " + quote(out_ / name));
    EXPECT_EQ(t.status, 0) << name << " is half-written";
  }
}

// A track's read-back that the system can't open is an I/O error of the track, not a
// failed verification.
TEST_F(ExportRun, AReadBackTheSystemRefusesIsAnIoError) {
  for (bool flac : {true, false}) {
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    options_.flac = flac;
    ScopedSysCalls restore;
    static SysCalls real;
    // Copied before the hook goes in, and after the last round's calls were put back; otherwise
    // real.openat would be the hook itself and call itself without end.
    real = sys_calls();
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      // O_RDONLY is no bit of its own, so the access mode is masked out and compared. O_PATH opens
      // read nothing and pass. ".01 Song A1.flac.part.flac" holds ".part.", while the cover's
      // ".folder.jpg.part" does not.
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
  // The one point that fails while the object lives. Create, OpenBack and Move go by the marker in
  // the name, ReadBack and DamagedBack by the descriptor, and Write, Patch, Sync and FinalMode hit
  // every call of their kind.
  enum class Site { Create, Write, Patch, Sync, OpenBack, ReadBack, DamagedBack, FinalMode, Move };

  // The state is static and shared by the hooks, so only one object may live at a time, and the
  // text behind marker must outlive it. real_ is filled before any hook is installed, as the hooks
  // pass their calls on through it.
  TemporaryFaults(Site site, std::string_view marker) {
    site_ = site;
    marker_ = marker;
    real_ = sys_calls();
    sys_calls().openat = [](int dir, const char* path, int flags, mode_t mode) {
      // True for a plain open for reading: one that creates, writes or only holds a path gives
      // another value under this mask.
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
    // The descriptor is forgotten before it is closed. Once closed, its number may go at once to a
    // file another thread opens, and erasing it afterwards could drop that newer entry.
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
      // Moves from any other name go through.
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

  // A plain member, unlike the statics below: it is constructed before the constructor's body
  // changes the calls, and its end is the end of the faults.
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
    // The two formats differ only for the damaged read-back: the FLAC is still read and its
    // metadata compared, while the WAV is no longer recognised as one.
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
  // Taken once for all cases: each failed run has to put the folder back, or the next one would
  // start from something else.
  const auto before = snapshot(out_);
  for (const Case& c : cases) {
    for (const bool flac : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (flac ? ", FLAC" : ", WAV"));
      options_.flac = flac;
      std::expected<ExportSummary, ExportError> r;
      {
        // The inner block ends the faults before the checks, so the snapshot reads through the
        // real calls. The cover is set in every case, but ".part." matches only tracks and
        // ".jpg.part" only the cover.
        TemporaryFaults fault(c.site, c.cover ? ".jpg.part" : ".part.");
        r = export_tracks(report_, release_, options_);
      }
      ASSERT_FALSE(r);
      const stdfs::path named = album() / (c.cover ? "folder.jpg" : flac ? "01 Song A1.flac" : "01 Song A1.wav");
      const bool verify = c.site == Site::DamagedBack;
      const std::string opening = verify ? "verification failed for " : "could not write ";
      EXPECT_EQ(r.error().message(), opening + named.string() + (flac ? c.flac_want : c.wav_want));
      // The error's chain, joined, must read the same as its message.
      EXPECT_EQ(r.error().chain().joined(), r.error().message());
      EXPECT_EQ(snapshot(out_), before);
    }
  }
}

}  // namespace
}  // namespace varnalo::core::export_

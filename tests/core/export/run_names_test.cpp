// The export run's look at what stands at the names it would write: a recording is never a
// target, and a name or folder that can't be looked at stops the run, named.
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
  stdfs::create_directory_symlink(out_, dir_ / "via");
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
      {"named through a linked folder", true, dir_ / "via" / "Song A1.wav", false, {}},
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
    EXPECT_EQ(r.error().message(), "an output file would replace the recording " + c.recording.string() +
                                       (c.found_at.empty() ? "" : ", found at " + c.found_at.string()) +
                                       "; choose another output folder or template");
    EXPECT_EQ(snapshot(out_), before);
  }
}

// Where a file system gives each spelling of a name its own number, the recording under
// another spelling of a track's name is another number: a file on the recording's device
// that holds its bytes is taken for it. One that differs in a byte, or lies on another
// device, is an old track like any other.
TEST_F(ExportRun, AFileHoldingARecordingsBytesIsTakenForIt) {
  options_.flac = false;
  options_.overwrite = true;
  const std::vector<uint8_t> bytes = read_bytes(rec_a_);
  std::vector<uint8_t> one_changed = bytes;
  one_changed[bytes.size() / 2] ^= 1;
  const stdfs::path track = album() / "01 Song A1.wav", aside = album() / ".01 Song A1.wav.old.part";
  // The error names the file taken for the recording, which the notes then leave out.
  const auto refused = [&](const stdfs::path& at) {
    return "an output file would replace the recording " + rec_a_.string() + ", found at " + at.string() +
           "; choose another output folder or template";
  };
  // A read of the track's file fails (pread, as the comparison reads).
  static stdfs::path unreadable;
  static int unreadable_fd = -1;
  struct Case {
    const char* name;
    stdfs::path at;
    std::vector<uint8_t> bytes;  // written at `at`
    bool read_fails;
    std::string want;  // the error, empty where the run succeeds
  };
  const Case cases[] = {
      {"a copy of the recording", track, bytes, false, refused(track)},
      {"a copy at an old track's hidden name", aside, bytes, false, refused(aside)},
      {"a copy with one byte changed", track, one_changed, false, ""},
      {"a copy that can't be read", track, bytes, true,
       "could not write " + track.string() + ": Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(c.at, c.bytes);
    const auto before = snapshot(out_);
    ScopedSysCalls restore;
    unreadable = c.read_fails ? c.at : stdfs::path();
    unreadable_fd = -1;
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      const int fd = ::openat(dir, name, flags, mode);
      if (!unreadable.empty() && test::path_at(dir, name) == unreadable && (flags & (O_ACCMODE | O_PATH)) == O_RDONLY) {
        unreadable_fd = fd;
      }
      return fd;
    };
    sys_calls().pread = [](int fd, void* buf, size_t n, off_t at) -> ssize_t {
      if (fd >= 0 && fd == unreadable_fd) {
        errno = EIO;
        return -1;
      }
      return ::pread(fd, buf, n, at);
    };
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

// A copy of the recording on another device is no recording that the export could replace.
TEST_F(ExportRun, ACopyOfARecordingOnAnotherDeviceIsAnOldTrack) {
  test::TempFolder elsewhere(stdfs::is_directory("/dev/shm") ? "/dev/shm" : stdfs::temp_directory_path());
  if (stat_of(elsewhere.path()).st_dev == stat_of(out_).st_dev) GTEST_SKIP() << "no second device here";
  const stdfs::path recording = elsewhere / "side a.wav";
  stdfs::copy_file(rec_a_, recording);
  report_.files[0].path = recording;
  options_.flac = false;
  options_.overwrite = true;
  const stdfs::path track = album() / "01 Song A1.wav";
  stdfs::create_directories(album());
  stdfs::copy_file(rec_a_, track);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(read_bytes(track), read_bytes(recording));
}

// A recording that can't be held open for the comparison (no descriptor left) can't be told
// from a copy of it at a track's name, which on exFAT may be the recording under another
// spelling: the run stops, naming it, before anything is written.
TEST_F(ExportRun, ARecordingThatCanNotBeHeldStopsTheRun) {
  options_.flac = false;
  options_.overwrite = true;
  stdfs::create_directories(album());
  stdfs::copy_file(rec_a_, album() / "01 Song A1.wav");
  const auto before = snapshot(out_);
  static stdfs::path recording;
  static bool refused;
  recording = rec_a_;
  refused = false;
  ScopedSysCalls restore;
  sys_calls().open = [](const char* p, int flags, mode_t mode) {
    if (!refused && stdfs::path(p) == recording) {
      refused = true;
      errno = EMFILE;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not read " + rec_a_.string() + ": Too many open files");
  EXPECT_EQ(snapshot(out_), before);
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
    sys_calls().fstatat = [](int dir, const char* name, struct stat* st, int flags) {
      if (!refused.empty() && test::path_at(dir, name).parent_path() == refused) {
        errno = EACCES;
        return -1;
      }
      return ::fstatat(dir, name, st, flags);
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

}  // namespace
}  // namespace varnalo::core::export_

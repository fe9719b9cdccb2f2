// The export run's look at what stands at the names it would write, on POSIX: a recording
// reached through a link or on another device, and names or folders that can't be looked
// at or held, through the system-call seam.
#include "core/export/run.h"

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// The recording reached through a linked folder is the one in the output folder: the
// error names it once, as the report does.
TEST_F(ExportRun, ARecordingNamedThroughALinkedFolderIsNeverATarget) {
  options_.flac = false;
  options_.overwrite = true;
  options_.template_ = *parse_template("{title}.{ext}");
  stdfs::copy_file(rec_a_, out_ / "Song A1.wav");
  stdfs::copy_file(rec_a_, out_ / ".Song A1.wav.old.part");
  stdfs::create_directory_symlink(out_, dir_ / "via");
  report_.files[0].path = dir_ / "via" / "Song A1.wav";
  const auto before = snapshot(out_);
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "an output file would replace the recording " + report_.files[0].path.string() +
                                     "; choose another output folder or template");
  EXPECT_EQ(snapshot(out_), before);
}

// A copy of the recording at a track's name that can't be read can't be told from the
// recording under another spelling: the run stops, naming the track.
TEST_F(ExportRun, ACopyOfARecordingThatCanNotBeReadStopsTheRun) {
  options_.flac = false;
  options_.overwrite = true;
  const stdfs::path track = album() / "01 Song A1.wav";
  stdfs::create_directories(album());
  write_bytes(track, read_bytes(rec_a_));
  const auto before = snapshot(out_);
  // A read of the track's file fails (pread, as the comparison reads).
  static stdfs::path unreadable;
  static int unreadable_fd = -1;
  unreadable = track;
  unreadable_fd = -1;
  ScopedSysCalls restore;
  sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir, name, flags, mode);
    if (test::path_at(dir, name) == unreadable && (flags & (O_ACCMODE | O_PATH)) == O_RDONLY) unreadable_fd = fd;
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
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write " + track.string() + ": Input/output error");
  EXPECT_TRUE(r.error().left.empty());
  EXPECT_EQ(snapshot(out_), before);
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

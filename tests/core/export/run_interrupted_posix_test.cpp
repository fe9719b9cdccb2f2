// The export run after an interrupted one, on POSIX: a run killed at any move, looks that
// fail through the system-call seam, and folders without the lock.
#include "core/export/run.h"

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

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
    if (!links) sys_calls().linkat = test::link_not_offered;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      ASSERT_LT(n, 40);
      stdfs::remove_all(out_ / "Artist");
      stdfs::create_directories(album());
      for (const auto& [name, frames] : kAlbumTracks) write_bytes(album() / name, old);
      options_.overwrite = true;
      const int status = export_killed_at_move(report_, release_, options_, n);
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
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0) ++created;
      return real.openat(dir, name, flags, mode);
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

// Without the folder's lock nothing tells whose the hidden files of an interrupted
// --overwrite are: the run replaces the tracks and leaves those files as it found them.
TEST_F(ExportRun, WithoutTheLockAnInterruptedOverwritesHiddenFilesAreLeftAsFound) {
  if (!test::require_programs({"flac"})) return;
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  const stdfs::path aside1 = album() / ".01 Song A1.flac.old.part",
                    aside2 = album() / ".02 Song A2.flac.old.part";
  const std::vector<uint8_t> old1 = {'o', 'l', 'd', '1'}, old2 = {'o', 'l', 'd', '2'};
  stdfs::create_directories(album());
  write_bytes(aside1, old1);
  write_bytes(aside2, old2);
  write_bytes(album() / "02 Song A2.flac", {'n', 'e', 'w', '2'});
  options_.overwrite = true;
  auto r = export_tracks(report_, release_, options_);
  ASSERT_TRUE(r) << r.error().message();
  auto after = snapshot(album());
  EXPECT_EQ(after.size(), kAlbumTracks.size() + 2);
  EXPECT_EQ(after[aside1.filename().string()], old1);
  EXPECT_EQ(after[aside2.filename().string()], old2);  // the replaced file went elsewhere
}

// Without the lock a run without --overwrite can't tell an interrupted run's files from a
// live one's: it puts nothing back and refuses over the old tracks it finds.
TEST_F(ExportRun, WithoutTheLockARunWithoutOverwriteLeavesAnInterruptedOverwriteAsFound) {
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;
  const std::vector<stdfs::path> finals = lay_out_killed_overwrite(/*temporaries=*/true);
  const auto before = snapshot(album());
  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind, ExportError::Kind::Exists);
  EXPECT_EQ(r.error().paths, std::vector<stdfs::path>(finals.begin() + 1, finals.end()));
  EXPECT_TRUE(r.error().left.put_back.empty());
  EXPECT_EQ(snapshot(album()), before);
}

// A look that fails once the run has found an interrupted one's leftovers, or a folder
// without the lock, stops it; the notes still name all it found, as dealt with so far or
// as found.
TEST_F(ExportRun, ARunStoppedByAFailedLookAfterFindingLeftoversStillNamesThem) {
  const auto [copy1, copy2, unfinished, unfinished6] = leftovers();
  const stdfs::path track1 = album() / "01 Song A1.flac", track2 = album() / "02 Song A2.flac",
                    track5 = album() / "05 Song B1.flac";
  enum class Stop {
    LookInTheSurvey,         // at a hidden name of a later track, before anything is dealt with
    FirstLookAtAHiddenName,  // the first look at that name, whoever makes it
    EveryLookAtATrack,       // at a later track's own name, before anything is dealt with
    LookAtACopysTrack,       // once the first old track is back
  };
  struct Case {
    const char* name;
    Stop stop;
    bool lock_offered;
    StopAfterLeftovers want;
  };
  const std::string eio = std::error_code(EIO, std::generic_category()).message();
  const std::string survey_stop = "could not write " + track5.string() + ": could not look at " +
                                  (album() / ".05 Song B1.flac.part.flac").string() + ": " + eio;
  const Case cases[] = {
      {"a look in the survey", Stop::LookInTheSurvey, true,
       {{}, false, survey_stop, {}, {}, {copy2}, {}, {copy1}, {unfinished, unfinished6}}},
      {"a look in the survey, without the lock", Stop::LookInTheSurvey, false,
       {{}, false, survey_stop, {}, {}, {}, {copy1, copy2, unfinished, unfinished6}, {}, {}}},
      {"the first look at a temporary name", Stop::FirstLookAtAHiddenName, true,
       {{}, false, survey_stop, {}, {}, {copy2}, {}, {copy1}, {unfinished, unfinished6}}},
      {"every look at a track's name", Stop::EveryLookAtATrack, true,
       {{}, false, "could not write " + track5.string() + ": " + eio, {}, {}, {copy2}, {}, {copy1},
        {unfinished, unfinished6}}},
      {"a look at a kept copy's track", Stop::LookAtACopysTrack, true,
       {{}, false, "could not write " + track2.string() + ": " + eio, {track1}, {}, {copy2}, {}, {},
        {unfinished, unfinished6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    // The look fails once a folder is locked, at its first time, every time, or once the
    // kept copy is opened to be dealt with.
    static bool locked;
    static bool lock_offered;
    static SysCalls real;
    locked = false;
    lock_offered = c.lock_offered;
    real = sys_calls();
    sys_calls().flock = [](int fd, int operation) {
      locked = true;
      return lock_offered ? real.flock(fd, operation) : test::flock_not_offered(fd, operation);
    };
    if (c.stop == Stop::LookInTheSurvey || c.stop == Stop::EveryLookAtATrack) {
      static const char* failing;
      static bool after_lock;
      failing = c.stop == Stop::LookInTheSurvey ? ".05 Song B1.flac.part.flac" : "05 Song B1.flac";
      after_lock = c.stop == Stop::LookInTheSurvey;
      sys_calls().fstatat = [](int dir, const char* name, struct stat* st, int flags) {
        if ((locked || !after_lock) && (flags & AT_SYMLINK_NOFOLLOW) != 0 && std::string_view(name) == failing) {
          errno = EIO;
          return -1;
        }
        return real.fstatat(dir, name, st, flags);
      };
    }
    std::optional<FirstLookFails> first_look;
    if (c.stop == Stop::FirstLookAtAHiddenName) first_look.emplace(album() / ".05 Song B1.flac.part.flac", EIO);
    std::optional<LookFailsAfter> fault;
    if (c.stop == Stop::LookAtACopysTrack) {
      fault.emplace(LookFailsAfter::Fault{LookFailsAfter::Call::Open, copy2, track2, EIO, false, {}});
    }
    expect_stop_after_leftovers(c.want);
  }
}

// Where no lock is offered, what stands at a temporary name, an earlier run's finished
// track too, may be a live run's: it stays, and is named as left as found.
TEST_F(ExportRun, WithoutTheLockWhatARunFindsAtTemporaryNamesIsLeftAndNamed) {
  options_.overwrite = true;
  const stdfs::path finished = album() / ".03 Song A3.flac.part.flac",
                    unfinished = album() / ".05 Song B1.flac.part.flac";
  ASSERT_TRUE(export_tracks(report_, release_, options_));
  stdfs::rename(album() / "03 Song A3.flac", finished);
  write_bytes(unfinished, {'p', 'a', 'r', 't'});
  const auto before = snapshot(album());
  ScopedSysCalls restore;
  sys_calls().flock = test::flock_not_offered;

  auto r = export_tracks(report_, release_, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), in_the_way(album() / "03 Song A3.flac", finished));
  EXPECT_EQ(r.error().left.untouched, (std::vector<stdfs::path>{finished, unfinished}));
  EXPECT_TRUE(r.error().left.removed.empty() && r.error().left.unfinished.empty());
  EXPECT_EQ(snapshot(album()), before);
}

}  // namespace
}  // namespace varnalo::core::export_

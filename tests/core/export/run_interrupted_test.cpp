// The export run after an interrupted one: what it left under hidden names is put back,
// kept or cleared, and named.
#include "core/export/run.h"

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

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
      // The track put back was replaced, so it is not said to be back; the copy kept
      // beside a track is named as removed.
      EXPECT_TRUE(r->left.put_back.empty());
      EXPECT_EQ(r->left.copies_removed, std::vector<stdfs::path>{aside2});
      EXPECT_TRUE(r->left.kept_aside.empty());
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
    if (!links) sys_calls().linkat = test::link_not_offered;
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

// An --overwrite run killed between giving an old track its second name and replacing it
// leaves the track in place under both: the next run removes the hidden one and names it,
// whether it then stops (the track is in the way) or replaces the tracks.
TEST_F(ExportRun, ASecondNameOfATrackInPlaceIsRemovedAndNamed) {
  if (!test::require_programs({"flac"})) return;
  const stdfs::path track = album() / "02 Song A2.flac", aside = album() / ".02 Song A2.flac.old.part";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite, which succeeds" : "without overwrite, which stops");
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(track, old);
    stdfs::create_hard_link(track, aside);
    options_.overwrite = overwrite;
    auto r = export_tracks(report_, release_, options_);
    ASSERT_EQ(r.has_value(), overwrite) << (r ? "" : r.error().message());
    const LeftBehind& left = r ? r->left : r.error().left;
    EXPECT_EQ(left.second_names, std::vector<stdfs::path>{aside});
    EXPECT_TRUE(left.removed.empty() && left.kept_aside.empty() && left.not_removed.empty());
    EXPECT_FALSE(stdfs::exists(aside));
    if (overwrite) {
      EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
      EXPECT_TRUE(whole_track(track, kAlbumTracks[1].second));
    } else {
      EXPECT_EQ(r.error().paths, std::vector<stdfs::path>{track});
      EXPECT_EQ(snapshot(album()), (std::map<std::string, std::vector<uint8_t>>{{track.filename().string(), old}}));
    }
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

// Whatever stops the run once it has looked at the folder, the notes name all that an
// interrupted one left first: the old track whose name is missing, the copy beside a track
// in place, the unfinished files, as dealt with so far (put back, removed) or as found.
TEST_F(ExportRun, ARunThatStopsAfterFindingLeftoversStillNamesThem) {
  const stdfs::path copy1 = album() / ".01 Song A1.flac.old.part", copy2 = album() / ".02 Song A2.flac.old.part",
                    unfinished = album() / ".03 Song A3.flac.part.flac",
                    unfinished6 = album() / ".06 Song B2.flac.part.flac";
  const stdfs::path track1 = album() / "01 Song A1.flac", track2 = album() / "02 Song A2.flac",
                    track4 = album() / "04 Untitled.flac", track5 = album() / "05 Song B1.flac";
  using Paths = std::vector<stdfs::path>;
  enum class Stop {
    NoFault,               // the track in place is in the way, or what the case puts there
    LookInTheSurvey,       // at a hidden name of a later track, before anything is dealt with
    FirstLookAtAHiddenName,  // the first look at that name, whoever makes it
    EveryLookAtATrack,     // at a later track's own name, before anything is dealt with
    LookAtACopysTrack,     // once the first old track is back
  };
  struct Case {
    const char* name;
    Stop stop;
    bool lock_offered;
    stdfs::path folder_at;  // a folder put at this hidden name, or none
    bool recording_at_unfinished6;  // side B's recording is the file at that hidden name
    std::string message;
    Paths put_back, removed, kept_aside, untouched, not_yet_back, unfinished;
  };
  const std::string eio = std::error_code(EIO, std::generic_category()).message();
  const std::string survey_stop = "could not write " + track5.string() + ": could not look at " +
                                  (album() / ".05 Song B1.flac.part.flac").string() + ": " + eio;
  const Case cases[] = {
      {"a look in the survey", Stop::LookInTheSurvey, true, {}, false, survey_stop,
       {}, {}, {copy2}, {}, {copy1}, {unfinished, unfinished6}},
      {"a look in the survey, without the lock", Stop::LookInTheSurvey, false, {}, false, survey_stop,
       {}, {}, {}, {copy1, copy2, unfinished, unfinished6}, {}, {}},
      {"the first look at a temporary name", Stop::FirstLookAtAHiddenName, true, {}, false, survey_stop,
       {}, {}, {copy2}, {}, {copy1}, {unfinished, unfinished6}},
      {"every look at a track's name", Stop::EveryLookAtATrack, true, {}, false,
       "could not write " + track5.string() + ": " + eio, {}, {}, {copy2}, {}, {copy1},
       {unfinished, unfinished6}},
      {"a recording at a hidden name", Stop::NoFault, true, {}, true,
       "an output file would replace the recording " + unfinished6.string() +
           "; choose another output folder or template",
       {}, {}, {copy2}, {}, {copy1}, {unfinished}},
      {"a look at a kept copy's track", Stop::LookAtACopysTrack, true, {}, false,
       "could not write " + track2.string() + ": " + eio, {track1}, {}, {copy2}, {}, {}, {unfinished, unfinished6}},
      {"a temporary name in the way", Stop::NoFault, true, album() / ".01 Song A1.flac.part.flac", false,
       "could not write " + track1.string() + ": " + (album() / ".01 Song A1.flac.part.flac").string() +
           " is in the way: a folder stands there; remove or rename it, or choose another folder",
       {track1}, {}, {copy2}, {}, {}, {unfinished, unfinished6}},
      {"a temporary name in the way, once one is removed", Stop::NoFault, true,
       album() / ".04 Untitled.flac.part.flac", false,
       "could not write " + track4.string() + ": " + (album() / ".04 Untitled.flac.part.flac").string() +
           " is in the way: a folder stands there; remove or rename it, or choose another folder",
       {track1}, {unfinished}, {copy2}, {}, {}, {unfinished6}},
      {"a track in the way", Stop::NoFault, true, {}, false,
       "these files already exist (use --overwrite to replace them):\n  " + track1.string() + "\n  " +
           track2.string(),
       {track1}, {unfinished, unfinished6}, {copy2}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(out_ / "Artist");
    stdfs::create_directories(album());
    write_bytes(copy1, {'o', 'l', 'd', '1'});
    write_bytes(track2, {'n', 'e', 'w', '2'});
    write_bytes(copy2, {'o', 'l', 'd', '2'});
    write_bytes(unfinished, {'p', 'a', 'r', 't'});
    // Not the bytes of the other: a file holding a recording's bytes is taken for it.
    write_bytes(unfinished6, {'p', 'a', 'r', 't', '6'});
    if (!c.folder_at.empty()) stdfs::create_directory(c.folder_at);
    AnalysisReport report = report_;
    if (c.recording_at_unfinished6) report.files[1].path = unfinished6;
    auto before = snapshot(album());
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

    auto r = export_tracks(report, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    const LeftBehind& left = r.error().left;
    EXPECT_EQ(left.put_back, c.put_back);
    EXPECT_EQ(left.removed, c.removed);
    EXPECT_EQ(left.kept_aside, c.kept_aside);
    EXPECT_EQ(left.untouched, c.untouched);
    EXPECT_EQ(left.not_yet_back, c.not_yet_back);
    EXPECT_EQ(left.unfinished, c.unfinished);
    EXPECT_TRUE(left.waiting.empty() && left.not_removed.empty() && left.not_ours.empty());
    // Nothing else was done: an old track went back, unfinished files went.
    if (!c.put_back.empty()) {
      before.erase(copy1.filename().string());
      before[track1.filename().string()] = {'o', 'l', 'd', '1'};
    }
    for (const stdfs::path& gone : c.removed) before.erase(gone.filename().string());
    EXPECT_EQ(snapshot(album()), before);
  }
}

// What stands at a temporary name, an earlier run's finished track too, goes only from a
// folder the run holds, and is named either way: as removed, or as left as found.
TEST_F(ExportRun, WhatARunFindsAtTemporaryNamesIsNamedRemovedOrLeft) {
  options_.overwrite = true;
  const stdfs::path finished = album() / ".03 Song A3.flac.part.flac",
                    unfinished = album() / ".05 Song B1.flac.part.flac";
  for (bool lock_offered : {true, false}) {
    SCOPED_TRACE(lock_offered ? "in a folder it locks" : "where no lock is offered");
    stdfs::remove_all(out_ / "Artist");
    ASSERT_TRUE(export_tracks(report_, release_, options_));
    stdfs::rename(album() / "03 Song A3.flac", finished);
    write_bytes(unfinished, {'p', 'a', 'r', 't'});
    const auto before = snapshot(album());
    ScopedSysCalls restore;
    if (!lock_offered) sys_calls().flock = test::flock_not_offered;

    auto r = export_tracks(report_, release_, options_);
    if (lock_offered) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->left.removed, (std::vector<stdfs::path>{finished, unfinished}));
      EXPECT_TRUE(r->left.untouched.empty() && r->left.unfinished.empty());
      EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
      EXPECT_TRUE(stdfs::exists(album() / "03 Song A3.flac"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), in_the_way(album() / "03 Song A3.flac", finished));
      EXPECT_EQ(r.error().left.untouched, (std::vector<stdfs::path>{finished, unfinished}));
      EXPECT_TRUE(r.error().left.removed.empty() && r.error().left.unfinished.empty());
      EXPECT_EQ(snapshot(album()), before);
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

}  // namespace
}  // namespace varnalo::core::export_

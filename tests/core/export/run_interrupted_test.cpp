// The export run after an interrupted one: what it left under hidden names is put back,
// kept or cleared, and named.
#include "core/export/run.h"

#include <system_error>

#include "tests/core/export/run_fixture.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// What an --overwrite run killed between moving an old file aside and moving the new one
// in leaves, on a file system without hard links: the old file only under its hidden
// name, here '.01 Song A1.flac.old.part'; and an old copy kept aside of a track already
// replaced, '.02 Song A2.flac.old.part'.
TEST_F(ExportRun, TheNextRunHoldingTheLockFinishesAnInterruptedOverwrite) {
  if (!require_programs({"flac"})) return;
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
    Failure fails;
  };
  const Case cases[] = {
      {"replaced", true, Failure::None},
      {"replacing fails", true, Failure::WritePass},
      {"replacing fails after the kept copy's track", true, Failure::Commit},
      {"without overwrite", false, Failure::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.overwrite = c.overwrite;
    AnalysisReport report = report_;
    if (c.fails == Failure::WritePass) report.sides[1].tracks[0].end_frame = 31000;
    interrupted(/*second_too=*/c.overwrite);
    if (c.fails == Failure::Commit) stdfs::create_directory(album() / "03 Song A3.flac");
    auto r = export_tracks(report, release_, options_);
    auto after = snapshot(album());

    if (!c.overwrite) {  // the old track is back, so it is in the way
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ExportError::Kind::Exists);
      EXPECT_EQ(r.error().paths, (std::vector<stdfs::path>{album() / "01 Song A1.flac"}));
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{{"01 Song A1.flac", old1}}));
    } else if (c.fails == Failure::WritePass) {  // the old track is back; the rest as it was
      ASSERT_FALSE(r);
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", old1},
                           {"02 Song A2.flac", new2},
                           {name_text(aside2), old2}}));
    } else if (c.fails == Failure::Commit) {  // the kept copy too, though its track was replaced
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().path, album() / "03 Song A3.flac");
      EXPECT_EQ(r.error().left.put_back, std::vector<stdfs::path>{album() / "01 Song A1.flac"});
      EXPECT_EQ(r.error().left.kept_aside, std::vector<stdfs::path>{aside2});
      EXPECT_EQ(after, (std::map<std::string, std::vector<uint8_t>>{
                           {"01 Song A1.flac", old1},
                           {"02 Song A2.flac", new2},
                           {name_text(aside2), old2},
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
        EXPECT_TRUE(whole_track(album() / text_path(name), frames)) << name;
      }
    }
  }
}

// What an --overwrite run killed between setting its first old track aside and moving the
// new one in leaves where names can't be swapped is put back before a run without
// --overwrite refuses.
TEST_F(ExportRun, ARunWithoutOverwriteFinishesAnInterruptedOverwriteFirst) {
  struct Case {
    const char* name;
    bool temporaries;  // else only a copy the user set aside by hand
  };
  const Case cases[] = {
      {"killed between two moves", true},
      {"a copy set aside by hand", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<stdfs::path> finals = lay_out_killed_overwrite(c.temporaries);
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, ExportError::Kind::Exists);
    // The first track is back and listed like the others; nothing hidden is left.
    EXPECT_EQ(r.error().paths, finals);
    EXPECT_EQ(r.error().left.put_back, std::vector<stdfs::path>{finals[0]});
    std::map<std::string, std::vector<uint8_t>> want;
    for (const auto& f : finals) want[name_text(f)] = {'o', 'l', 'd'};
    EXPECT_EQ(snapshot(album()), want);
  }
}

// An --overwrite run killed between giving an old track its second name and replacing it
// leaves the track in place under both: the next run removes the hidden one and names it,
// whether it then stops (the track is in the way) or replaces the tracks.
TEST_F(ExportRun, ASecondNameOfATrackInPlaceIsRemovedAndNamed) {
  if (!require_programs({"flac"})) return;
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
      EXPECT_EQ(snapshot(album()), (std::map<std::string, std::vector<uint8_t>>{{name_text(track), old}}));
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
    EXPECT_EQ(r.error().message(), "could not write " + path_text(album() / "03 Song A3.flac") + ": " +
                                       path_text(album() / ".03 Song A3.flac.part.flac") +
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
  const auto [copy1, copy2, unfinished, unfinished6] = leftovers();
  const stdfs::path track1 = album() / "01 Song A1.flac", track2 = album() / "02 Song A2.flac",
                    track4 = album() / "04 Untitled.flac";
  struct Case {
    const char* name;
    StopAfterLeftovers want;
  };
  const Case cases[] = {
      {"a recording at a hidden name",
       {{}, true,
        "an output file would replace the recording " + path_text(unfinished6) +
            "; choose another output folder or template",
        {}, {}, {copy2}, {}, {copy1}, {unfinished}}},
      {"a temporary name in the way",
       {album() / ".01 Song A1.flac.part.flac", false,
        "could not write " + path_text(track1) + ": " + path_text(album() / ".01 Song A1.flac.part.flac") +
            " is in the way: a folder stands there; remove or rename it, or choose another folder",
        {track1}, {}, {copy2}, {}, {}, {unfinished, unfinished6}}},
      {"a temporary name in the way, once one is removed",
       {album() / ".04 Untitled.flac.part.flac", false,
        "could not write " + path_text(track4) + ": " + path_text(album() / ".04 Untitled.flac.part.flac") +
            " is in the way: a folder stands there; remove or rename it, or choose another folder",
        {track1}, {unfinished}, {copy2}, {}, {}, {unfinished6}}},
      {"a track in the way",
       {{}, false,
        "these files already exist (use --overwrite to replace them):\n  " + path_text(track1) + "\n  " +
            path_text(track2),
        {track1}, {unfinished, unfinished6}, {copy2}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_stop_after_leftovers(c.want);
  }
}

// What stands at a temporary name, an earlier run's finished track too, goes from a folder
// the run holds, and is named as removed.
TEST_F(ExportRun, WhatARunFindsAtTemporaryNamesIsNamedRemovedOrLeft) {
  options_.overwrite = true;
  const stdfs::path finished = album() / ".03 Song A3.flac.part.flac",
                    unfinished = album() / ".05 Song B1.flac.part.flac";
  ASSERT_TRUE(export_tracks(report_, release_, options_));
  stdfs::rename(album() / "03 Song A3.flac", finished);
  write_bytes(unfinished, {'p', 'a', 'r', 't'});

  auto r = export_tracks(report_, release_, options_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->left.removed, (std::vector<stdfs::path>{finished, unfinished}));
  EXPECT_TRUE(r->left.untouched.empty() && r->left.unfinished.empty());
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
  EXPECT_TRUE(stdfs::exists(album() / "03 Song A3.flac"));
}

}  // namespace
}  // namespace varnalo::core::export_

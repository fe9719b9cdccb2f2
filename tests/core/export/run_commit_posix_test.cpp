// The export run's commit and rollback on POSIX: moves stopped, looks failed and hard links
// refused through the system-call seam, a run killed at a move, a low open-file limit.
#include "core/export/run.h"

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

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
      // The link's own check finds the name made and can't tell more: it stays, for the
      // commit's look to decide, and for the rollback's, which can't tell either.
      {"the old track's second name, just made", {Call::Link, aside, aside, EIO, true, {}},
       first, IoCase::NotLookedUp, aside, {aside}},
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
    if (!c.links) sys_calls().linkat = test::link_not_offered;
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
    const int status = export_killed_at_move(report_, release_, options_, n);
    ASSERT_GE(status, 0);
    expect_old_or_whole_tracks();
    if (status == 0) break;
    EXPECT_EQ(status, 9);
    stdfs::remove_all(album());
    put_old_files();
  }
  EXPECT_EQ(snapshot(album()).size(), kAlbumTracks.size());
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
    sys_calls().unlinkat = [](int, const char*, int) {
      errno = ENOSPC;
      return -1;
    };
    auto r = export_tracks(report_, release_, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().left.not_removed, temporaries);
  }
  for (const stdfs::path& temp : temporaries) EXPECT_TRUE(stdfs::exists(temp)) << temp;
}

}  // namespace
}  // namespace varnalo::core::export_

// Who may read what the export run writes: owner-only until placed, then the replaced
// file's bits, group and ACL, or what a new file gets.
#include "core/export/run.h"

#include "tests/core/export/run_fixture_posix.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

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
    if (!links) sys_calls().linkat = test::link_not_offered;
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
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      if ((flags & O_CREAT) != 0 && std::string_view(name).starts_with(".")) {
        std::lock_guard<std::mutex> hold(lock);
        asked[name] = mode;
      }
      return ::openat(dir, name, flags, mode);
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

}  // namespace
}  // namespace varnalo::core::export_

// The export run's test fixture: an album of two recorded sides, the snapshots and the
// system-call seams its tests put faults in (a move stopped, a look-up failed, hard links
// not offered).
#pragma once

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
#include "core/base/sys_calls_posix.h"
#include "core/base/threads.h"
#include "core/export/fs_ops.h"
#include "core/export/run.h"
#include "core/export/plan.h"
#include "core/template.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::testing {

namespace stdfs = std::filesystem;
using varnalo::test::TempFolder;

// Every file below a folder with its bytes, by path relative to it.
inline std::map<std::string, std::vector<uint8_t>> snapshot(const stdfs::path& root) {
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
    sys_calls().renameat = [](int d, const char* a, const char* b) { return step(real_.renameat, d, a, b); };
    sys_calls().renameat_noreplace = [](int d, const char* a, const char* b) {
      return step(real_.renameat_noreplace, d, a, b);
    };
    sys_calls().linkat = [](int d, const char* a, const char* b) { return step(real_.linkat, d, a, b); };
  }

 private:
  static int step(int (*real)(int, const char*, const char*), int d, const char* a, const char* b) {
    if (++seen_ == n_ && !on_stop_()) {
      errno = EIO;
      return -1;
    }
    return real(d, a, b);
  }

  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline int n_ = 0;
  static inline int seen_ = 0;
  static inline std::function<bool()> on_stop_;
};

// A path as a name in an open folder is seen from the seam: its folder's links resolved.
inline stdfs::path as_seen_in_its_folder(const stdfs::path& path) {
  if (path.empty()) return path;
  std::error_code err;
  const stdfs::path folder = stdfs::weakly_canonical(path.parent_path(), err);
  return err ? path : folder / path.filename();
}

// Whether a look through the seam (a final link not followed) by a name in an open folder
// is a look at `path` (as_seen_in_its_folder).
inline bool no_follow_look_at(const stdfs::path& path, int dir, const char* name, int flags) {
  return (flags & AT_SYMLINK_NOFOLLOW) != 0 && test::path_at(dir, name) == path;
}

// The first look at `path` (a final link not followed) fails with `err`; the others are
// the real ones.
class FirstLookFails {
 public:
  FirstLookFails(stdfs::path path, int err) {
    path_ = std::move(path);
    seen_ = as_seen_in_its_folder(path_);
    err_ = err;
    done_ = false;
    sys_calls().lstat = [](const char* p, struct stat* st) {
      if (!done_ && p == path_.native()) return fail();
      return ::lstat(p, st);
    };
    sys_calls().fstatat = [](int dir, const char* name, struct stat* st, int flags) {
      if (!done_ && no_follow_look_at(seen_, dir, name, flags)) return fail();
      return ::fstatat(dir, name, st, flags);
    };
  }

 private:
  static int fail() {
    done_ = true;
    errno = err_;
    return -1;
  }
  ScopedSysCalls restore_;
  static inline stdfs::path path_, seen_;
  static inline int err_ = 0;
  static inline bool done_ = false;
};

// Hard links are not offered, and a rename that never replaces first runs `before(from,
// to)`: it fails with the errno that answers, or goes on where it answers 0.
class NoLinksMoveHook {
 public:
  explicit NoLinksMoveHook(std::function<int(const stdfs::path&, const stdfs::path&)> before) {
    before_ = std::move(before);
    real_ = sys_calls().renameat_noreplace;
    sys_calls().linkat = test::link_not_offered;
    sys_calls().renameat_noreplace = [](int d, const char* a, const char* b) {
      if (const int err = before_(test::path_at(d, a), test::path_at(d, b)); err != 0) {
        errno = err;
        return -1;
      }
      return real_(d, a, b);
    };
  }

 private:
  ScopedSysCalls restore_;
  static inline std::function<int(const stdfs::path&, const stdfs::path&)> before_;
  static inline int (*real_)(int, const char*, const char*) = nullptr;
};

// Once a call of kind `arm` is made with `arm_at` as one of its paths, a look (a final
// link not followed) at `look` fails with `err` (once, or every time); a rename from
// `fail_move` fails with EIO.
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
    fault_.arm_at = as_seen_in_its_folder(fault_.arm_at);
    fault_.look = as_seen_in_its_folder(fault_.look);
    fault_.fail_move = as_seen_in_its_folder(fault_.fail_move);
    armed_ = false;
    real_ = sys_calls();
    sys_calls().openat = [](int d, const char* p, int flags, mode_t mode) {
      arm(Call::Open, test::path_at(d, p), {});
      return real_.openat(d, p, flags, mode);
    };
    sys_calls().linkat = [](int d, const char* a, const char* b) {
      arm(Call::Link, test::path_at(d, a), test::path_at(d, b));
      return real_.linkat(d, a, b);
    };
    sys_calls().renameat = [](int d, const char* a, const char* b) {
      arm(Call::Rename, test::path_at(d, a), test::path_at(d, b));
      if (test::path_at(d, a) == fault_.fail_move) {
        errno = EIO;
        return -1;
      }
      return real_.renameat(d, a, b);
    };
    sys_calls().fstatat = [](int d, const char* p, struct stat* st, int flags) {
      if (armed_ && no_follow_look_at(fault_.look, d, p, flags)) {
        armed_ = fault_.every_time;
        errno = fault_.err;
        return -1;
      }
      return real_.fstatat(d, p, st, flags);
    };
  }

 private:
  static void arm(Call call, const stdfs::path& a, const stdfs::path& b) {
    if (call == fault_.arm && (a == fault_.arm_at || b == fault_.arm_at)) armed_ = true;
  }
  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline Fault fault_;
  static inline bool armed_ = false;
};

// The refusal when an entry stands at a file's temporary name.
inline std::string in_the_way(const stdfs::path& final_path, const stdfs::path& temp) {
  return "could not write " + final_path.string() + ": " + temp.string() +
         " is in the way: another export may be writing into this folder; if none is, remove "
         "that file or choose another folder";
}

// The files of the fixture's album and their lengths in frames.
inline const std::vector<std::pair<std::string, uint64_t>> kAlbumTracks = {
    {"01 Song A1.flac", 9000},  {"02 Song A2.flac", 9000},  {"03 Song A3.flac", 12000},
    {"04 Untitled.flac", 10000}, {"05 Song B1.flac", 14900}, {"06 Song B2.flac", 14900}};

// The file decodes, to every frame of its track (16-bit stereo).
inline bool whole_track(const stdfs::path& file, uint64_t frames) {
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

// A group other than the process's own that it may give a file (tests run as root, who
// may give any), or none.
inline std::optional<gid_t> other_group() {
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

inline struct stat stat_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// getfacl's listing of a file's access ACL, by names and without effective rights.
inline std::string listed_acl(const stdfs::path& p) {
  return run_command("getfacl --access --omit-header --no-effective --absolute-names -- " + quote(p)).out;
}

// The file has an access ACL beyond its permission bits.
inline bool has_access_acl(const stdfs::path& p) {
  return ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

}  // namespace varnalo::core::export_::testing

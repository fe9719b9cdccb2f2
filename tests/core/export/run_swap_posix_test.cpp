// An export acts in the album folder it holds, whatever happens to the folder's name: swept
// by moving the folder away right before each of the run's steps in or on it and making
// another at its name, which holds a stranger's file at every name the run could touch
// there and is locked as another export locks it. Then on exFAT and sshfs, for a sample of
// the steps.
#include "core/export/run.h"

#include <sys/file.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "tests/core/export/run_fixture_posix.h"
#include "tests/support/mounts.h"
#include "tests/support/sanitizers.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// What a descriptor holds, as the kernel names it now; empty where it can't tell.
stdfs::path held_path(int fd) {
  std::error_code err;
  stdfs::path path = stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd), err);
  return err ? stdfs::path() : path;
}

// A name in the folder a descriptor holds; "." is the folder itself.
stdfs::path name_at(int dir, const char* name) {
  const std::string_view n = name;
  const stdfs::path folder = held_path(dir);
  return n.empty() || n == "." ? folder : folder / n;
}

// A path as a call by path gets it, a descriptor's /proc name (the ACL calls go through
// one) read as what the descriptor holds.
stdfs::path resolved(const char* path) {
  constexpr std::string_view kFds = "/proc/self/fd/";
  std::string_view p = path;
  if (!p.starts_with(kFds)) return p;
  p.remove_prefix(kFds.size());
  const size_t slash = p.find('/');
  stdfs::path out = held_path(std::atoi(std::string(p.substr(0, slash)).c_str()));
  if (slash != std::string_view::npos) out /= p.substr(slash + 1);
  return out;
}

// Counts the run's steps in or on one folder (a call on its name or on a name in it, by
// path or in an open folder, and a lock, look, sync or file-system query on a descriptor
// of it) and runs `swap` right before the k-th, then lets that step go on; k 0 only counts.
// Each step is told as its call and its path from the folder's parent.
class SwapBeforeStep {
 public:
  SwapBeforeStep(stdfs::path folder, size_t k, std::function<void()> swap) {
    real_ = sys_calls();
    folder_ = std::move(folder);
    k_ = k;
    swap_ = std::move(swap);
    steps_.clear();
    SysCalls& c = sys_calls();
    c.open = [](const char* p, int flags, mode_t mode) {
      by_path("open", p);
      return real_.open(p, flags, mode);
    };
    c.stat = [](const char* p, struct stat* st) {
      by_path("stat", p);
      return real_.stat(p, st);
    };
    c.lstat = [](const char* p, struct stat* st) {
      by_path("lstat", p);
      return real_.lstat(p, st);
    };
    c.get_acl = [](const char* p, AclType type, Acl& acl) {
      by_path("get_acl", p);
      return real_.get_acl(p, type, acl);
    };
    c.rename = [](const char* a, const char* b) {
      by_path("rename", a, b);
      return real_.rename(a, b);
    };
    c.rename_noreplace = [](const char* a, const char* b) {
      by_path("rename_noreplace", a, b);
      return real_.rename_noreplace(a, b);
    };
    c.link = [](const char* a, const char* b) {
      by_path("link", a, b);
      return real_.link(a, b);
    };
    c.unlink = [](const char* p) {
      by_path("unlink", p);
      return real_.unlink(p);
    };
    c.mkdir = [](const char* p, mode_t mode) {
      by_path("mkdir", p);
      return real_.mkdir(p, mode);
    };
    c.openat = [](int d, const char* n, int flags, mode_t mode) {
      in_folder("openat", d, n);
      return real_.openat(d, n, flags, mode);
    };
    c.fstatat = [](int d, const char* n, struct stat* st, int flags) {
      in_folder("fstatat", d, n);
      return real_.fstatat(d, n, st, flags);
    };
    c.renameat = [](int d, const char* a, const char* b) {
      in_folder("renameat", d, a, b);
      return real_.renameat(d, a, b);
    };
    c.renameat_noreplace = [](int d, const char* a, const char* b) {
      in_folder("renameat_noreplace", d, a, b);
      return real_.renameat_noreplace(d, a, b);
    };
    c.linkat = [](int d, const char* a, const char* b) {
      in_folder("linkat", d, a, b);
      return real_.linkat(d, a, b);
    };
    c.unlinkat = [](int d, const char* n, int flags) {
      in_folder("unlinkat", d, n);
      return real_.unlinkat(d, n, flags);
    };
    c.mkdirat = [](int d, const char* n, mode_t mode) {
      in_folder("mkdirat", d, n);
      return real_.mkdirat(d, n, mode);
    };
    c.flock = [](int fd, int op) {
      on_folder("flock", fd);
      return real_.flock(fd, op);
    };
    c.fstat = [](int fd, struct stat* st) {
      on_folder("fstat", fd);
      return real_.fstat(fd, st);
    };
    c.fsync = [](int fd) {
      on_folder("fsync", fd);
      return real_.fsync(fd);
    };
  }

  // The steps seen so far.
  static std::vector<std::string> steps() {
    const std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  static bool touches(const stdfs::path& p) { return p == folder_ || p.parent_path() == folder_; }
  static void by_path(const char* call, const char* a, const char* b = nullptr) {
    const stdfs::path first = resolved(a);
    if (touches(first)) return seen(call, first, b ? resolved(b) : stdfs::path());
    if (b != nullptr && touches(resolved(b))) seen(call, first, resolved(b));
  }
  static void in_folder(const char* call, int dir, const char* a, const char* b = nullptr) {
    const stdfs::path first = name_at(dir, a);
    const stdfs::path second = b ? name_at(dir, b) : stdfs::path();
    if (touches(first) || (b != nullptr && touches(second))) seen(call, first, second);
  }
  static void on_folder(const char* call, int fd) {
    if (const stdfs::path p = held_path(fd); p == folder_) seen(call, p, {});
  }
  static void seen(const char* call, const stdfs::path& a, const stdfs::path& b) {
    const stdfs::path from = folder_.parent_path();
    std::string step = fmt::format("{} {}", call, a.lexically_relative(from).string());
    if (!b.empty()) step += " -> " + b.lexically_relative(from).string();
    // Under the lock: the workers' steps wait for the swap as for any other program's.
    const std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    if (steps_.size() == k_) swap_();
  }

  ScopedSysCalls restore_;
  static inline SysCalls real_;
  static inline stdfs::path folder_;
  static inline size_t k_ = 0;
  static inline std::function<void()> swap_;
  static inline std::mutex mutex_;
  static inline std::vector<std::string> steps_;
};

// Whether this process holds a descriptor on the folder at a path: asked of each
// descriptor's /proc name, which the workers' own opens and closes leave alone.
bool holds_open(const stdfs::path& folder) {
  std::error_code err;
  for (const auto& fd : stdfs::directory_iterator("/proc/self/fd", err)) {
    std::error_code unreadable;
    if (stdfs::read_symlink(fd.path(), unreadable) == folder) return true;
  }
  return false;
}

// A folder's files by name, each as its text where that is short, else as its size and
// checksum, so that two listings that differ print as the names that differ. Taken once
// FUSE has taken in the last close of the files removed while open, which it lists under
// .fuse_hidden names until then.
using Listing = std::map<std::string, std::string>;

std::string shown(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const bool printable = text.size() <= 80 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
                           return c >= 0x20 && c < 0x7f;
                         });
  return printable ? "'" + text + "'" : test::size_and_checksum(text);
}

Listing listing(const stdfs::path& folder) {
  for (int tries = 0;; ++tries) {
    Listing files;
    for (const auto& [name, bytes] : snapshot(folder)) files[name] = shown(bytes);
    const bool settling = std::any_of(files.begin(), files.end(), [](const auto& f) {
      return f.first.starts_with(".fuse_hidden");
    });
    if (!settling || tries == 200) return files;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The names whose files differ, each with what it held and what it holds.
std::string differences(const Listing& was, const Listing& is) {
  std::set<std::string> names;
  for (const auto& f : was) names.insert(f.first);
  for (const auto& f : is) names.insert(f.first);
  std::string out;
  for (const std::string& name : names) {
    const auto a = was.find(name), b = is.find(name);
    const std::string before = a == was.end() ? "nothing" : a->second, after = b == is.end() ? "nothing" : b->second;
    if (before != after) out += fmt::format("\n    {}: {} -> {}", name, before, after);
  }
  return out;
}

// Every name the run could touch in the album folder: each track's final name, its
// temporary name and its four set-aside names.
std::vector<std::string> touchable_names(const std::vector<std::string>& tracks) {
  std::vector<std::string> names;
  for (const std::string& name : tracks) {
    names.push_back(name);
    names.push_back(fmt::format(".{}.part.flac", name));
    names.push_back(fmt::format(".{}.old.part", name));
    for (int slot = 1; slot < 4; ++slot) names.push_back(fmt::format(".{}.old.{}.part", name, slot));
  }
  return names;
}

// The names in `album` that the notes of a run give.
std::set<std::string> named_in(const LeftBehind& left, const stdfs::path& album) {
  std::set<std::string> names;
  for (const auto* paths : {&left.put_back, &left.removed, &left.second_names, &left.kept_aside,
                            &left.copies_removed, &left.untouched, &left.waiting, &left.not_yet_back,
                            &left.unfinished, &left.not_removed, &left.not_ours}) {
    for (const stdfs::path& p : *paths) {
      if (p.parent_path() == album) names.insert(p.filename().string());
    }
  }
  return names;
}

bool hidden(const std::string& name) { return name.starts_with('.'); }

// Right before its step: the album folder, where it stands, moved to a sibling, and a new
// one made at its name with a stranger's file at every name the run could touch there,
// locked from here as another export locks it.
struct Swap {
  stdfs::path album, moved;
  std::vector<std::string> tracks;
  bool done = false;
  bool run_held_it = false;  // the run had the album folder open as it moved
  Listing planted = {};
  int lock = -1;

  // Never throws: it runs inside the run's steps, some of them in functions that may not.
  void operator()() noexcept {
    done = true;
    try {
      if (stdfs::exists(album)) {
        run_held_it = holds_open(album);
        stdfs::rename(album, moved);
      }
      stdfs::create_directory(album);
      for (const std::string& name : touchable_names(tracks)) {
        write_bytes(album / name, bytes_of("a stranger's " + name));
      }
      planted = listing(album);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the swap failed: " << e.what();
    }
    lock = ::open(album.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << album;
  }
  ~Swap() {
    if (lock >= 0) ::close(lock);
  }
};

// What is wrong after a run swapped before one of its steps: the stranger's folder touched,
// a track not whole, an error of more than one line; and in the folder the run held, an old
// file lost or changed, a file of the run's under a final name after it failed, or a hidden
// name left that its notes don't give. A folder the run never held stays as it was.
std::vector<std::string> wrong_after(const Swap& swap, const Listing& start, const Listing& whole,
                                     const std::expected<ExportSummary, ExportError>& r) {
  if (!swap.done) return {"the run stopped before that step"};
  std::vector<std::string> wrong;
  const std::string outcome = r ? "the run succeeded" : "the run failed with '" + r.error().chain().joined() + "'";
  const auto add = [&](std::string what) { wrong.push_back(outcome + ": " + what); };
  if (const Listing now = listing(swap.album); now != swap.planted) {
    add("the stranger's folder changed:" + differences(swap.planted, now));
  }
  const Listing now = listing(swap.moved);
  if (r) {
    for (const auto& [name, track] : whole) {
      if (!now.contains(name) || now.at(name) != track) add(name + " is not the whole track");
    }
  } else if (r.error().chain().joined().find('\n') != std::string::npos) {
    add("the error is more than one line");
  }
  if (!swap.run_held_it) {
    if (now != start) add("the album folder, which it never held, changed:" + differences(start, now));
    return wrong;
  }
  const std::set<std::string> named = named_in(r ? r->left : r.error().left, swap.album);
  for (const auto& [name, file] : now) {
    if (hidden(name)) {
      if (!named.contains(name)) add(name + " is left, and no note names it");
    } else if (!(r && whole.contains(name)) && (!start.contains(name) || start.at(name) != file)) {
      add(fmt::format("{} holds {}, not {}", name, file, start.contains(name) ? start.at(name) : "nothing"));
    }
  }
  if (r) return wrong;
  for (const auto& [name, file] : start) {
    if (name.ends_with(".part.flac")) continue;  // an interrupted export's unfinished file
    const bool kept = std::any_of(now.begin(), now.end(), [&](const auto& f) {
      return f.second == file && (f.first == name || named.contains(f.first));
    });
    if (!kept) add("the old " + name + " is lost");
  }
  return wrong;
}

enum class Start {
  Fresh,      // the album folder not there yet: the run makes it in the artist's
  Standing,   // an album folder holding a file of the user's
  OldTracks,  // old tracks, and what an interrupted --overwrite left beside them
};
struct Scenario {
  const char* name;
  Start start;
  bool overwrite;
};
constexpr Scenario kScenarios[] = {
    {"a fresh export", Start::Fresh, false},
    {"into a standing album folder", Start::Standing, false},
    {"--overwrite over old tracks and an interrupted export's leftovers", Start::OldTracks, true},
};

// Which steps a sweep swaps before.
enum class Sample {
  Every,
  // The first step of each call on each kind of name (the folder itself, a final name, a
  // temporary or a set-aside one): a run through FUSE takes ten times as long.
  FirstOfEachKind,
};

// A step's call and the kinds of the names it acts on, as Sample::FirstOfEachKind tells
// steps apart.
std::string kind_of(const std::string& step) {
  const auto of_name = [](std::string_view path) -> std::string_view {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return "folder";
    const std::string_view name = path.substr(slash + 1);
    if (!name.starts_with('.')) return "final";
    return name.ends_with(".part.flac") ? "temporary" : "set-aside";
  };
  const std::string_view all = step;
  const size_t space = all.find(' ');
  const std::string_view rest = all.substr(space + 1);
  const size_t arrow = rest.find(" -> ");
  std::string kind = fmt::format("{} {}", all.substr(0, space), of_name(rest.substr(0, arrow)));
  if (arrow != std::string_view::npos) kind += fmt::format(" -> {}", of_name(rest.substr(arrow + 4)));
  return kind;
}

std::vector<size_t> sampled(const std::vector<std::string>& steps, Sample sample) {
  std::vector<size_t> ks;
  std::set<std::string> kinds;
  for (size_t k = 1; k <= steps.size(); ++k) {
    if (sample == Sample::Every || kinds.insert(kind_of(steps[k - 1])).second) ks.push_back(k);
  }
  return ks;
}

class ExportSwap : public ExportRun {
 protected:
  // Two tracks of one side, a first and a last one to move in: every kind of step, in
  // fewer steps than the whole album takes.
  void SetUp() override {
    ExportRun::SetUp();
    tracks_ = use_many_tracks(2);
  }

  // Lays the scenario's start below `out`; gives the album folder's files.
  Listing lay_out(const stdfs::path& out, Start start) const {
    stdfs::remove_all(out / "Artist");
    const stdfs::path album = out / "Artist" / "1999 - Album";
    std::map<std::string, std::string> files;
    switch (start) {
      case Start::Fresh:
        stdfs::create_directory(album.parent_path());
        return {};
      case Start::Standing: files["notes.txt"] = "the user's notes"; break;
      case Start::OldTracks:
        for (const std::string& name : tracks_) files[name] = "old " + name;
        files[".01 Song A1.flac.part.flac"] = "unfinished";
        files[".02 Song A2.flac.old.part"] = "an older 02 Song A2.flac";
        break;
    }
    stdfs::create_directories(album);
    for (const auto& [name, text] : files) write_bytes(album / name, bytes_of(text));
    return listing(album);
  }

  // Sweeps one scenario with its album folder below `out`: counts the steps of a run
  // without a swap, then swaps before each sampled one in a run of its own.
  void sweep(const stdfs::path& out, const Scenario& s, Sample sample) {
    SCOPED_TRACE(s.name);
    options_.output_dir = out;
    options_.overwrite = s.overwrite;
    const stdfs::path album = out / "Artist" / "1999 - Album";

    // Every track of the run without a swap decodes whole: a run with one writes the same
    // bytes, or it has lost some.
    std::vector<std::string> steps;
    Listing whole;
    {
      lay_out(out, s.start);
      SwapBeforeStep count(album, 0, {});
      auto r = export_tracks(report_, release_, options_);
      ASSERT_TRUE(r) << r.error().message();
      steps = SwapBeforeStep::steps();
      for (const std::string& name : tracks_) {
        ASSERT_TRUE(whole_track(album / name, kFrames)) << name;
        whole[name] = shown(read_bytes(album / name));
      }
    }
    ASSERT_FALSE(steps.empty());

    const std::vector<size_t> ks = sampled(steps, sample);
    std::vector<std::string> wrong;
    for (const size_t k : ks) {
      const Listing start = lay_out(out, s.start);
      Swap swap{album, out / "Artist" / "moved", tracks_};
      std::optional<std::expected<ExportSummary, ExportError>> r;
      std::string step = "past the run's last step";
      {
        SwapBeforeStep at(album, k, std::ref(swap));
        r = export_tracks(report_, release_, options_);
        const std::vector<std::string> seen = SwapBeforeStep::steps();
        if (k <= seen.size()) step = seen[k - 1];
      }
      for (const std::string& w : wrong_after(swap, start, whole, *r)) {
        wrong.push_back(fmt::format("swapped before step {} ({}): {}", k, step, w));
      }
    }
    std::string told;
    for (const std::string& w : wrong) told += "\n" + w;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " faults in " << ks.size() << " runs of " << steps.size()
                               << " steps:" << told;
  }

  static constexpr uint64_t kFrames = 1300;  // each track's, as use_many_tracks makes them
  std::vector<std::string> tracks_;
};

// Here every step is swept. Under a sanitizer the first of each kind: the race checker
// needs each step run once, not once for each swap; and the mounts are left out, as their
// runs start the same workers as the ones here and would add only time.
constexpr Sample kLocally = test::kSanitized ? Sample::FirstOfEachKind : Sample::Every;
constexpr const char* kSanitizedMounts =
    "under a sanitizer the mounts add only time: their runs start the same workers as the ones here";

TEST_F(ExportSwap, EachStepActsInTheFolderItHeldWhateverStandsAtItsNameByThen) {
  if (!test::require_programs({"flac"})) return;
  for (const Scenario& s : kScenarios) sweep(out_, s, kLocally);
}

// exFAT through FUSE: no hard links, no rename that refuses to replace, and a number for
// each spelling of a name.
TEST_F(ExportSwap, OnExfatEachKindOfStepActsInTheFolderItHeld) {
  if (test::kSanitized) GTEST_SKIP() << kSanitizedMounts;
  if (!test::require_programs({"flac", "mkfs.exfat", "mount.exfat-fuse", "losetup"})) return;
  if (auto refused = test::fuse_mount_refused()) GTEST_SKIP() << *refused;
  const TempFolder dir;
  test::ExfatMount mount(dir.path());
  if (!mount.mounted()) GTEST_SKIP() << "exFAT could not be mounted here";
  stdfs::create_directory(mount.root() / "out");
  for (const Scenario& s : kScenarios) sweep(mount.root() / "out", s, Sample::FirstOfEachKind);
}

// sshfs numbers names, not files: a hard link shows as another file.
TEST_F(ExportSwap, OnSshfsEachKindOfStepActsInTheFolderItHeld) {
  if (test::kSanitized) GTEST_SKIP() << kSanitizedMounts;
  if (!test::require_programs({"flac", "sshd", "ssh-keygen", "sshfs"})) return;
  if (auto refused = test::fuse_mount_refused()) GTEST_SKIP() << *refused;
  const TempFolder dir;
  stdfs::create_directory(dir / "served");
  test::SshfsMount mount(dir.path(), dir / "served");
  if (!mount.mounted()) GTEST_SKIP() << "sshfs could not be mounted here: " << mount.why();
  stdfs::create_directory(mount.root() / "out");
  for (const Scenario& s : kScenarios) sweep(mount.root() / "out", s, Sample::FirstOfEachKind);
}

}  // namespace
}  // namespace varnalo::core::export_

// The program under open-file limits and without folder locks: the soft limit raised at
// start-up, a refusal above the hard limit said before anything is written, the need told
// exactly what the run needs, and the hidden copies a run without the lock leaves named
// after its success.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/threads.h"
#include "tests/cli/program.h"
#include "tests/support/sanitizers.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};
const std::vector<std::string> kNames = {"01 Alpha.flac", "02 Beta.flac", "03 Gamma.flac",
                                         "04 Delta.flac"};
// A JPEG as far as its signature and frame header go.
const std::string kCover = std::string(
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
    41);
// Too few for any export of four tracks and a cover, enough to start and analyse.
constexpr rlim_t kFew = 14;
// Eight tracks on two sides: eight of them written at a time where eight processors are.
const std::vector<DocTrack> kEightTracks = {
    {"A1", "One", "0:12"},  {"A2", "Two", "0:14"}, {"A3", "Three", "0:11"}, {"A4", "Four", "0:13"},
    {"B1", "Five", "0:13"}, {"B2", "Six", "0:11"}, {"B3", "Seven", "0:14"}, {"B4", "Eight", "0:12"}};
// Too few for any export of the eight tracks and a cover (one track at a time as WAV needs
// 15), enough to start and analyse; and with the copies an interrupted export kept of them,
// enough to deal with those too.
constexpr rlim_t kProbe = 14;
constexpr rlim_t kProbeWithKeptCopies = 16;

struct NeedCase {
  const char* name;
  std::vector<std::string> options;
  bool old_tracks;
  bool kept_copies;  // the old copies an export killed in its commit left beside them
  std::vector<int> inherited = {};  // descriptors the program starts with besides its streams
};

class OpenFilesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), {20.0, 24.0}, 21, /*lead_in=*/false);
    write_side(p_.path("rec/side-b.wav"), {22.0, 18.0}, 22, /*lead_in=*/false);
    nlohmann::json doc = nlohmann::json::parse(release_document(401, "The Band", "Two Sides", kTracks));
    doc["images"] = {{{"type", "primary"}, {"uri", p_.discogs.url("/images/cover.jpg")}}};
    p_.serve_release(401, doc.dump());
    p_.discogs.answer("/images/cover.jpg", FakeAnswer::bytes(kCover, "image/jpeg"));

    fs::create_directories(p_.path("rec8"));
    write_side(p_.path("rec8/side-a.wav"), {10.0, 12.0, 9.0, 11.0}, 31, /*lead_in=*/false);
    write_side(p_.path("rec8/side-b.wav"), {11.0, 9.0, 12.0, 10.0}, 32, /*lead_in=*/false);
    nlohmann::json eight = nlohmann::json::parse(release_document(408, "The Band", "Eight", kEightTracks));
    eight["images"] = doc["images"];
    p_.serve_release(408, eight.dump());
  }
  std::vector<std::string> split(std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {"split", "--auto", "--release", "401"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(p_.path("rec/side-a.wav").string());
    args.push_back(p_.path("rec/side-b.wav").string());
    return args;
  }
  fs::path album() const { return p_.path("rec/The Band/1984 - Two Sides"); }
  std::vector<std::string> split_eight(std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {"split", "--auto", "--release", "408"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(p_.path("rec8/side-a.wav").string());
    args.push_back(p_.path("rec8/side-b.wav").string());
    return args;
  }

  void expect_the_need_told_is_the_need(const std::vector<NeedCase>& cases, bool without_proc);

  Program p_;
};

const std::string kWrote = "Analyzing 2 file(s)\u2026\nWriting 4 track(s)\u2026\n";

// The files of the eight-track album in a format ("flac" or "wav"), the cover last.
std::vector<std::string> album_of_eight(const std::string& extension) {
  std::vector<std::string> names;
  for (const DocTrack& t : kEightTracks) {
    names.push_back(fmt::format("{:02} {}.{}", names.size() + 1, t.title, extension));
  }
  names.push_back("folder.jpg");
  return names;
}

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(e.path().string());
  return names;
}

// Preloads a library into the program; a sanitized program wants its runtime first among
// the preloaded libraries.
std::map<std::string, std::string> preloading(const char* library) {
  const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  return {{"LD_PRELOAD", library},
          {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}};
}

// The need above the hard limit is refused before the export is said to begin, saying the
// hard limit and who can raise it, with nothing written; under exactly the need it names
// the export succeeds. With one track written at a time nothing runs beside the writer, so
// the most files the run holds does not depend on how writers are scheduled: there the need
// is exactly that most, for without the check one below it fails. With as many writers as
// there are processors (up to eight), one below the need is refused again with the same need.
// Under the sanitizers, whose runtime opens descriptors of its own, the runs that leave it
// none (at the need, and one below it without the check) are left out.
void OpenFilesProgram::expect_the_need_told_is_the_need(const std::vector<NeedCase>& cases,
                                                        bool without_proc) {
  const fs::path album = p_.path("rec8/The Band/1984 - Eight");
  // The first run, with no album there yet, fills the cache.
  fs::remove_all(p_.path("rec8/The Band"));
  const BinaryRun first = p_.run(split_eight());
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  std::map<std::size_t, rlim_t> from_the_cache;
  const std::size_t most = std::min<std::size_t>(8, core::processors_available());
  if (most < 2) std::cout << "[ SKIPPED  ] several writers: one processor is available\n";
  if (kSanitized) std::cout << "[ SKIPPED  ] the runs at the need: " << kNoSpareDescriptor << "\n";
  for (const std::size_t processors : most < 2 ? std::vector<std::size_t>{1} : std::vector<std::size_t>{1, most}) {
    // The sanitizers' runtime needs a descriptor of its own: it is left one.
    const bool unchecked = processors == 1 && !kSanitized;
    for (const NeedCase& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {} processors", c.name, processors));
      const bool wav = std::find(c.options.begin(), c.options.end(), "--wav") != c.options.end();
      const std::vector<std::string> names = album_of_eight(wav ? "wav" : "flac");
      const auto run = [&](rlim_t limit, bool checked) {
        BinaryOptions o = p_.options();
        o.open_files = rlimit{limit, limit};
        o.processors = processors;
        o.inherited = c.inherited;
        o.without_proc = without_proc;
        if (!checked) {
          for (const auto& [name, value] : preloading(VARNALO_UNLIMITED_OPEN_FILES)) o.env[name] = value;
        }
        return run_binary(split_eight(c.options), o);
      };
      fs::remove_all(p_.path("rec8/The Band"));
      if (c.old_tracks) {
        std::vector<std::string> format;
        if (wav) format.push_back("--wav");
        ASSERT_EQ(p_.run(split_eight(format)).code, 0);
      }
      if (c.kept_copies) {
        for (const std::string& name : names) write_file(album / ("." + name + ".old.part"), "older");
      }
      const std::set<std::string> before = tree(p_.path("rec8"));
      // What was left is noted before the error line.
      const auto kept_copies_note = [&](std::string_view what) {
        std::string note = fmt::format("note: {}: ", what);
        for (const std::string& name : names) {
          note += (album / ("." + name + ".old.part")).string() + (name == names.back() ? "\n" : ", ");
        }
        return note;
      };
      const std::string notes =
          c.kept_copies ? kept_copies_note("kept from an interrupted export, beside a track in place") : "";
      const std::string head = "Analyzing 2 file(s)\u2026\n" + notes + "error: this export needs up to ";
      const auto need_in = [&](const BinaryRun& refused, rlim_t limit) -> std::optional<rlim_t> {
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(refused.out, "");
        const std::string tail = fmt::format(
            " files open at once, above the hard limit of {} on this process; that limit must be "
            "raised, by the administrator or in the limits of the login session "
            "(/etc/security/limits.conf), before it can run\n",
            limit);
        EXPECT_TRUE(refused.err.starts_with(head) && refused.err.ends_with(tail)) << refused.err;
        if (!refused.err.starts_with(head) || !refused.err.ends_with(tail)) return std::nullopt;
        EXPECT_EQ(tree(p_.path("rec8")), before);
        return std::stoul(refused.err.substr(head.size(), refused.err.size() - head.size() - tail.size()));
      };
      const rlim_t probe_at = c.kept_copies ? kProbeWithKeptCopies : kProbe;
      const BinaryRun probe = run(probe_at, /*checked=*/true);
      if (probe.code == kNoNamespace) GTEST_SKIP() << "the system gives the program no /proc of its own";
      const std::optional<rlim_t> needed = need_in(probe, probe_at);
      ASSERT_TRUE(needed);
      ASSERT_GT(*needed, probe_at);
      if (!unchecked) {
        EXPECT_EQ(need_in(run(*needed - 1, /*checked=*/true), *needed - 1), needed);
      } else {
        // Without the check, one below the need is too few for what the run opens.
        const BinaryRun short_of = run(*needed - 1, /*checked=*/false);
        EXPECT_EQ(short_of.code, 1) << short_of.err;
        EXPECT_NE(short_of.err.find("Writing 8 track(s)\u2026\n"), std::string::npos) << short_of.err;
        EXPECT_NE(short_of.err.find("Too many open files"), std::string::npos) << short_of.err;
        EXPECT_EQ(tree(p_.path("rec8")), before);
      }

      if (c.options.empty() && c.inherited.empty()) from_the_cache[processors] = *needed;
      if (kSanitized) continue;  // at the need, none is left over for the sanitizers' runtime
      const BinaryRun r = run(*needed, /*checked=*/true);
      EXPECT_EQ(r.code, 0) << r.err;
      // The kept copies the run cleared are named as it ends.
      const std::string removed =
          c.kept_copies ? kept_copies_note("removed the old copies an interrupted export kept beside a track") : "";
      EXPECT_EQ(r.err, "Analyzing 2 file(s)\u2026\nWriting 8 track(s)\u2026\n" + removed);
      for (const std::string& name : names) EXPECT_TRUE(fs::is_regular_file(album / name)) << name;
      EXPECT_FALSE(fs::exists(album / ("." + names.front() + ".old.part")));
    }
  }
  // Each FLAC track written at a time holds four files: the need follows the writers.
  if (from_the_cache.size() == 2) EXPECT_EQ(from_the_cache[most], from_the_cache[1] + 4 * (most - 1));
}

// With the cover from the cache or just fetched, over old tracks or none, after an export
// killed in its commit (its kept copies held until the end), as FLAC or WAV (a WAV track
// is closed before it is read back), and with descriptors inherited above the limit, which
// take no room under it.
const std::vector<NeedCase> kNeedCases = {
    {"the cover from the cache", {}, false, false},
    {"the cover just fetched", {"--no-cache"}, false, false},
    {"overwriting old tracks", {"--overwrite"}, true, false},
    {"after an export killed in its commit", {"--overwrite"}, true, true},
    {"as WAV", {"--wav"}, false, false},
    {"as WAV after an export killed in its commit", {"--wav", "--overwrite"}, true, true},
    {"four descriptors inherited above the limit", {}, false, false, {200, 201, 202, 203}},
};

TEST_F(OpenFilesProgram, TheNeedToldIsTheNeed) {
  if (kSanitized) std::cout << "[ SKIPPED  ] one below the need without the check: " << kNoSpareDescriptor << "\n";
  expect_the_need_told_is_the_need(kNeedCases, /*without_proc=*/false);
}

// Without /proc each descriptor number is tried, and every kind counts: the kept copies of
// an interrupted export are held by descriptors that read nothing.
TEST_F(OpenFilesProgram, WithoutProcTheNeedToldIsTheNeed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak checker needs /proc";
#endif
  const std::vector<NeedCase> cases = {
      {"after an export killed in its commit", {"--overwrite"}, true, true},
      {"as WAV, four descriptors inherited above the limit", {"--wav"}, false, false,
       {200, 201, 202, 203}},
  };
  expect_the_need_told_is_the_need(cases, /*without_proc=*/true);
}

// A shell's `ulimit -Sn` below what the export needs stops nothing: the program raises its
// soft limit to the hard one as it starts.
TEST_F(OpenFilesProgram, ALowSoftLimitUnderAHighHardOneIsRaised) {
  struct rlimit own {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 256) GTEST_SKIP() << "the hard limit is low already";
  const BinaryRun r = p_.run(split(), rlimit{kFew, own.rlim_max});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWrote);
  for (const std::string& name : kNames) EXPECT_TRUE(fs::is_regular_file(album() / name)) << name;
}

// Where the folder can't be locked, kept copies of a track may be another run's: a run that
// succeeds leaves them as they are and names them.
TEST_F(OpenFilesProgram, WithoutTheLockASucceedingRunNamesTheCopiesItLeftAlone) {
  fs::create_directories(album());
  write_file(album() / kNames[1], "old");
  const fs::path kept = album() / ".02 Beta.flac.old.part";
  write_file(kept, "kept");
  for (const auto& [name, value] : preloading(VARNALO_NO_FOLDER_LOCK)) p_.set_env(name, value);
  const BinaryRun r = p_.run(split({"--overwrite"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWrote + "note: left as found from an interrupted export, as this folder can't be "
                            "locked: " + kept.string() + "\n");
  EXPECT_EQ(read_file(kept), "kept");
  EXPECT_NE(read_file(album() / kNames[1]), "old");
}

}  // namespace
}  // namespace varnalo::test

// The program under open-file limits and without folder locks: the soft limit raised at
// start-up, a refusal above the hard limit said before anything is written, a need that is
// enough, and the hidden copies a run without the lock leaves named after its success.
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/cli/program.h"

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
  }
  std::vector<std::string> split(std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {"split", "--auto", "--release", "401"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(p_.path("rec/side-a.wav").string());
    args.push_back(p_.path("rec/side-b.wav").string());
    return args;
  }
  fs::path album() const { return p_.path("rec/The Band/1984 - Two Sides"); }

  Program p_;
};

const std::string kWrote = "Analyzing 2 file(s)\u2026\nWriting 4 track(s)\u2026\n";

// The need above the hard limit is refused before the export is said to begin, saying the
// hard limit and who can raise it; under exactly the need it names, the export succeeds,
// with the cover from the cache or just fetched, over old tracks or none.
TEST_F(OpenFilesProgram, TheNeedAboveTheHardLimitIsRefusedFirstAndTheNeedToldIsEnough) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool old_tracks;
  };
  const std::vector<Case> cases = {
      {"the cover from the cache", {}, false},
      {"the cover just fetched", {"--no-cache"}, false},
      {"overwriting old tracks", {"--overwrite"}, true},
  };
  // The first run fills the cache.
  ASSERT_EQ(p_.run(split()).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p_.path("rec/The Band"));
    if (c.old_tracks) ASSERT_EQ(p_.run(split()).code, 0);
    const std::set<std::string> before = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(p_.path("rec"))) names.insert(e.path().string());
      return names;
    }();

    const BinaryRun refused = p_.run(split(c.options), rlimit{kFew, kFew});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    const std::string head = "Analyzing 2 file(s)\u2026\nerror: this export needs up to ";
    const std::string tail = fmt::format(
        " files open at once, above the hard limit of {} on this process; that limit must be "
        "raised, by the administrator or in the limits of the login session "
        "(/etc/security/limits.conf), before it can run\n",
        kFew);
    ASSERT_TRUE(refused.err.starts_with(head) && refused.err.ends_with(tail)) << refused.err;
    const std::string count = refused.err.substr(head.size(), refused.err.size() - head.size() - tail.size());
    const rlim_t needed = std::stoul(count);
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(p_.path("rec"))) after.insert(e.path().string());
    EXPECT_EQ(after, before);

    const BinaryRun r = p_.run(split(c.options), rlimit{needed, needed});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kWrote);
    for (const std::string& name : kNames) EXPECT_TRUE(fs::is_regular_file(album() / name)) << name;
  }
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
  Program& p = p_;
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  p.set_env("LD_PRELOAD", VARNALO_NO_FOLDER_LOCK);
  // A sanitized program wants its runtime first among the preloaded libraries.
  p.set_env("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
  const BinaryRun r = p.run(split({"--overwrite"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, kWrote + "note: left as found from an interrupted export, as this folder can't be "
                            "locked: " + kept.string() + "\n");
  EXPECT_EQ(read_file(kept), "kept");
  EXPECT_NE(read_file(album() / kNames[1]), "old");
}

}  // namespace
}  // namespace varnalo::test

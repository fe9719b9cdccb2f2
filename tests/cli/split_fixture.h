// `varnalo split --auto` on two generated sides of a made-up release with a cover, served
// by the fake Discogs: the fixture of split_program_test.cpp and the files of one platform
// beside it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/program.h"
#include "tests/support/checkers.h"

namespace varnalo::test::split_tests {

inline const std::vector<double> kSideA = {20.0, 24.0};
inline const std::vector<double> kSideB = {22.0, 18.0};
inline const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

// A JPEG as far as its signature and frame header go: 32 wide, 16 high.
inline const std::string kCover = std::string(
    "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    "\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
    41);

// Runs a checker's command line (tests/support/checkers.h); standard error joins standard
// output.
inline ShellRun sh(const std::string& command) { return run_checker(command); }

// A path in a checker's command line.
inline std::string q(const std::filesystem::path& p) { return checker_path(p); }

inline std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) out.insert(std::filesystem::relative(e.path(), root).string());
  return out;
}

// The album's largest sample peak in dBFS as sox measures it; with `oversample`, at four
// times the rate, which comes close to the true peak.
inline double album_peak_db(const std::vector<std::filesystem::path>& files, bool oversample) {
  double peak = -200.0;
  for (const std::filesystem::path& f : files) {
    const ShellRun s = sh("sox " + q(f) + " -n " + (oversample ? "rate -v 176400 " : "") + "stats");
    const std::size_t at = s.out.find("Pk lev dB");
    EXPECT_NE(at, std::string::npos) << s.out;
    if (at == std::string::npos) continue;
    peak = std::max(peak, std::stod(s.out.substr(at + 9)));
  }
  return peak;
}

class SplitProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(p_.path("rec"));
    write_side(p_.path("rec/side-a.wav"), kSideA, 21, /*lead_in=*/false);
    write_side(p_.path("rec/side-b.wav"), kSideB, 22, /*lead_in=*/false);
    std::string doc = release_document(401, "The Band", "Two Sides", kTracks);
    nlohmann::json j = nlohmann::json::parse(doc);
    j["images"] = {{{"type", "primary"}, {"uri", p_.discogs.url("/images/cover.jpg")}}};
    p_.serve_release(401, j.dump());
    p_.discogs.answer("/images/cover.jpg", FakeAnswer::bytes(kCover, "image/jpeg"));
  }
  std::string a() const { return p_.path("rec/side-a.wav").string(); }
  std::string b() const { return p_.path("rec/side-b.wav").string(); }
  std::filesystem::path album() const { return p_.path("rec/The Band/1984 - Two Sides"); }

  Program p_;
};

}  // namespace varnalo::test::split_tests

// `varnalo analyze` on two generated sides of a release served by the fake Discogs, and
// the checks its name and bad-input tests share on every platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/path_text.h"
#include "tests/cli/program.h"
#include "tests/support/audio_fixtures.h"

namespace varnalo::test {

inline const std::vector<double> kSideA = {20.0, 24.0};
inline const std::vector<double> kSideB = {22.0, 18.0};
inline const std::vector<DocTrack> kTracks = {
    {"A1", "Alpha", "0:20"}, {"A2", "Beta \"B\"", "0:24"}, {"B1", "Gamma", "0:22"}, {"B2", "Delta", "0:18"}};

class AnalyzeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    truth_a_ = write_side(p_.path("side-a.wav"), kSideA, 11);
    truth_b_ = write_side(p_.path("side-b.wav"), kSideB, 12);
    p_.serve_release(401, release_document(401, "The Band", "Two Sides", kTracks, /*with_label=*/false));
  }
  std::string a() const { return p_.path("side-a.wav").string(); }
  std::string b() const { return p_.path("side-b.wav").string(); }

  // Side A copied to `file`: its heading shows the name as `shown`, with no escape or
  // override left in the table, and the JSON document holds the name exactly.
  void expect_name_shown(const std::string& file, const std::string& shown) {
    const std::filesystem::path odd = p_.path(file);
    std::filesystem::copy_file(a(), odd);
    const std::string given = core::path_text(odd);
    const BinaryRun text = p_.run({"analyze", "--release", "401", given, b()});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("\n\n" + shown + " \u00b7 WAV 16-bit"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find("\u202E"), std::string::npos);

    const BinaryRun json = p_.run({"analyze", "--release", "401", given, b(), "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["files"][0]["path"], given);
  }

  // A run of `args` fails with nothing on standard output and `err` as all of standard
  // error; an empty `err`: one error line, given before any audio is read.
  void expect_one_error_line(const std::vector<std::string>& args, const std::string& err) {
    const BinaryRun r = p_.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    if (!err.empty()) {
      EXPECT_EQ(r.err, err);
    } else {
      EXPECT_EQ(r.err.find("error: "), r.err.rfind("\n", r.err.size() - 2) + 1) << r.err;
      EXPECT_EQ(r.err.find("Analyzing"), std::string::npos) << "no audio read: " << r.err;
    }
  }

  Program p_;
  RecordingTruth truth_a_;
  RecordingTruth truth_b_;
};

}  // namespace varnalo::test

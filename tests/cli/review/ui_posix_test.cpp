// The review's file names where a name is bytes: bytes that are not UTF-8, which a Windows
// name of UTF-16 units can't hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/review/ui.h"
#include "tests/support/review_fixtures.h"

namespace varnalo::cli::review {
namespace {

namespace fixture = test::review;

TEST(RecordingFileName, BytesThatAreNotTextShowAsReplacementCharacters) {
  fixture::FileSpec file;
  file.path = "/music/caf\xE9.wav";
  fixture::FrameSideSpec side;
  side.cuts = {40000, 80000};
  side.tracks = {{"A1", "Intro", 30.0}, {"A2", "Song", 40.0}, {"A3", "Outro", std::nullopt}};
  const auto journal = std::make_shared<fixture::Journal>();
  const core::review::ReviewSession session = fixture::make_session(fixture::make_report({file}, {side}), journal);
  EXPECT_EQ(recording_file_name(session, 0), "caf\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace varnalo::cli::review

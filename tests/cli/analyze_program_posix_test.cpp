// `varnalo analyze` on what only POSIX file systems hold: a name with an escape in it and
// a FIFO in a recording's place.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/analyze_fixture.h"
#include "tests/support/hostile_files.h"

namespace varnalo::test {
namespace {

TEST_F(AnalyzeProgram, AFileNameWithAnEscapeReadsInTheHeadingAsOnEveryOtherLineAndExactlyInJson) {
  expect_name_shown("side\x1b[2J\u202Ea.wav", "side<U+001B>[2J<U+202E>a.wav");
}

TEST_F(AnalyzeProgram, AFifoInARecordingsPlaceGivesOneErrorLineAndNoOutput) {
  make_hostile(Hostile::Fifo, p_.path("pipe.wav"));
  expect_one_error_line({"analyze", "--release", "401", p_.path("pipe.wav").string()},
                        "Analyzing 1 file(s)\u2026\nerror: could not read " + p_.path("pipe.wav").string() +
                            ": not a regular file\n");
}

}  // namespace
}  // namespace varnalo::test

// Generated vinyl-like recordings: the reader agrees with sox, and the analysis finds the
// pauses and the music that the generator put there.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/audio/envelope.h"
#include "core/audio/gaps.h"
#include "core/audio/reader.h"
#include "core/audio/recordings.h"
#include "core/audio/trim.h"
#include "tests/support/checkers.h"
#include "tests/support/installed.h"
#include "tests/support/recording_generator.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using test::GenContainer;
using test::GenSamples;

// What a checker prints, its errors joined in (sox's stats come on standard error).
std::string run(const std::string& command) { return test::run_checker(command).out; }

// Returns the first number after the key, which in sox's table is the overall column, ahead of the
// single channels. The key becomes part of the pattern unescaped, so it must not contain regex
// characters that are meant literally. A missing key yields NaN instead of an exception from
// std::stod.
double stats_value(const std::string& stats, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(stats, m, std::regex(key + R"(\s+(-?[0-9.]+))"))) return std::nan("");
  return std::stod(m[1]);
}

TEST(GeneratedRecordings, ReaderAgreesWithSox) {
  if (!test::require_checkers({"sox"})) return;
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    GenSamples samples;
    GenContainer container;
  };
  // The rows mix sample width, byte order, channel count and container, so that each container is
  // read at least once with real content.
  const Case cases[] = {
      {"wav 16-bit 44.1 kHz stereo", 44100, 2, GenSamples::Int16, GenContainer::Wav},
      {"extensible wav 24-bit 96 kHz", 96000, 2, GenSamples::Int24, GenContainer::WavExtensible},
      {"wav float 48 kHz mono", 48000, 1, GenSamples::Float32, GenContainer::Wav},
      {"aiff 24-bit 192 kHz", 192000, 2, GenSamples::Int24, GenContainer::Aiff},
      {"aifc sowt 16-bit 88.2 kHz mono", 88200, 1, GenSamples::Int16, GenContainer::AifcSowt},
      {"aifc none 24-bit 44.1 kHz", 44100, 2, GenSamples::Int24, GenContainer::AifcNone},
  };
  test::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingSpec recipe;
    // The seed follows from the row, so a failing row can be repeated with the same content.
    recipe.seed = c.rate + c.channels;
    recipe.sample_rate = c.rate;
    recipe.channels = c.channels;
    recipe.samples = c.samples;
    recipe.container = c.container;
    recipe.sides = {test::typical_side({4.0, 3.0})};
    const bool wav = c.container == GenContainer::Wav || c.container == GenContainer::WavExtensible;
    const auto path = dir / (wav ? "rec.wav" : c.container == GenContainer::Aiff ? "rec.aiff" : "rec.aifc");
    const test::RecordingTruth truth = test::write_recording(recipe, path);

    auto reader = open_recording(path);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    const AudioInfo info = reader->audio_info();
    EXPECT_EQ(info.frames, truth.frames);
    // The reader is used up from front to back here, so the same pass that is compared with sox
    // also proves that the whole file can be decoded.
    auto env = compute_envelope(*reader, {});
    ASSERT_TRUE(env.has_value()) << env.error().message();

    const std::string file = test::checker_path(path);
    // sox --i prints a single header value, and std::stoull stops at the line end after it. The
    // count is per channel, which is why it is compared with frames and not with frames times
    // channels.
    EXPECT_EQ(std::stoull(run("sox --i -s " + file)), info.frames);
    EXPECT_EQ(std::stoul(run("sox --i -r " + file)), info.sample_rate);
    EXPECT_EQ(std::stoul(run("sox --i -c " + file)), info.channels);
    const std::string stats = run("sox " + file + " -n stats");
    // sox reports the lowest and highest sample separately; the larger magnitude of the two
    // matches the envelope's peak, whichever sign it has.
    const double sox_peak = std::max(std::fabs(stats_value(stats, "Min level")), std::fabs(stats_value(stats, "Max level")));
    // sox's figure is rounded for printing, so it gets a wider tolerance than the generator's own
    // peak in the next check.
    EXPECT_NEAR(env->peak, sox_peak, 2e-6) << stats;
    EXPECT_NEAR(env->peak, truth.peak, 1e-9);
  }
}

TEST(GeneratedRecordings, AnalysisFindsThePausesAndTheMusic) {
  test::TempFolder dir;
  test::RecordingSpec recipe;
  recipe.seed = 7;
  test::GenSide side = test::typical_side({40.0, 30.0, 35.0, 25.0});
  side.tracks[0].dips = {10.0, 20.0};  // short dips that must not count
  side.tracks[3].fade_out = true;
  // Four tracks have three pauses between them. The middle one lasts 20 windows, well short of the
  // 50 quiet windows that make a pause.
  side.pauses = {test::GenPause{2.5, 0.0}, test::GenPause{0.2, 0.0}, test::GenPause{3.0, 0.0}};
  recipe.sides = {side};
  const auto path = dir / "side.wav";
  const test::RecordingTruth truth = test::write_recording(recipe, path);
  const test::SideTruth& t = truth.sides.front();

  auto analysed = analyze_recording(path, {});
  ASSERT_TRUE(analysed.has_value()) << analysed.error().message();
  const RecordingAnalysis& a = *analysed;

  // Every pause of 2 s or more is found; the 0.2 s one and the dips are not pauses.
  const auto gap_in = [&](double from, double to) {
    // The comparisons are strict, so a gap that merely touches the range at one end does not count
    // as lying in it.
    for (const Gap& g : a.gaps) {
      if (g.end > from && g.start < to) return true;
    }
    return false;
  };
  EXPECT_TRUE(gap_in(t.pauses[0].start, t.pauses[0].end));
  // The range is widened by a second on both sides so that a gap found slightly beside the short
  // pause fails the test as well.
  EXPECT_FALSE(gap_in(t.pauses[1].start - 1.0, t.pauses[1].end + 1.0));
  EXPECT_TRUE(gap_in(t.pauses[2].start, t.pauses[2].end));
  // The range covers the dips but leaves out the track's last second, because the real first pause
  // follows directly and its gap may begin a little early.
  EXPECT_FALSE(gap_in(t.tracks[0].start + 5.0, t.tracks[0].end - 1.0));
  for (const Gap& g : a.gaps) {
    if (gap_in(t.pauses[0].start, t.pauses[0].end) && g.end > t.pauses[0].start && g.start < t.pauses[0].end) {
      // The score is the depth in dB below the music around the gap.
      EXPECT_GE(g.score, 20.0F);
    }
  }

  // The whole recording is passed as the side, so trimming has to find both ends itself, from the
  // same levels and quiet mask that the analysis used.
  const auto span = trim_side(a.envelope, a.levels, a.quiet, 0.0, a.envelope.duration_secs);
  ASSERT_TRUE(span.has_value());
  EXPECT_NEAR(span->start, t.tracks.front().start, 0.1);
  EXPECT_TRUE(span->start_moved);
  EXPECT_GT(span->end, t.tracks.back().end - 3.0);  // the fade-out's tail is near-silent
  // The end may run at most one second into the run-out groove, so its noise must not be taken for
  // music.
  EXPECT_LT(span->end, t.run_out.start + 1.0);
}

TEST(GeneratedRecordings, SameSpecSameBytesAndATruthFile) {
  test::TempFolder dir;
  test::RecordingSpec recipe;
  recipe.seed = 3;
  test::GenSide side = test::typical_side({5.0, 5.0});
  side.pauses = {test::GenPause{2.0, 11.0}};
  side.hidden_after_secs = 10.0;
  recipe.sides = {side, test::typical_side({6.0})};
  const auto truth = test::write_recording(recipe, dir / "a.wav");
  test::write_recording(recipe, dir / "b.wav");
  // Only the seed changes, so any difference between a.wav and c.wav comes from it.
  recipe.seed = 4;
  test::write_recording(recipe, dir / "c.wav");
  const auto bytes = [&](const char* name) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends in text mode.
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes("a.wav"), bytes("b.wav"));
  // This also rules out that the equality above held merely because the files were read as empty.
  EXPECT_NE(bytes("a.wav"), bytes("c.wav"));

  ASSERT_EQ(truth.sides.size(), 2U);
  const test::SideTruth& first = truth.sides[0];
  ASSERT_TRUE(first.hidden.has_value());
  // Track 1 is the last regular track of the side, and the hidden one starts hidden_after_secs
  // after its end.
  EXPECT_DOUBLE_EQ(first.hidden->start - first.tracks[1].end, 10.0);
  EXPECT_EQ(first.soft_pauses, std::vector<bool>{true});
  EXPECT_DOUBLE_EQ(truth.sides[1].start - first.end, recipe.side_break_secs);
  // The recipe sets no sample rate, so 44100 relies on the default of RecordingSpec. Rounding is
  // needed because the product can land just below a whole number, which a plain cast would cut to
  // one frame less.
  EXPECT_EQ(truth.frames, static_cast<std::uint64_t>(std::llround(truth.duration_secs * 44100)));

  test::write_truth_file(truth, dir / "a.json");
  const std::string json = bytes("a.json");
  // The search is for exact text, so a change in the spacing of the written JSON fails here even
  // if the data stays the same.
  EXPECT_NE(json.find("\"hidden\": {"), std::string::npos);
  EXPECT_NE(json.find("\"soft\": true"), std::string::npos);
}

}  // namespace
}  // namespace varnalo::core::audio

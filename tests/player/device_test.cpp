// Output configuration choice and sample conversion.
#include "player/device.h"

#include <gtest/gtest.h>

#include "tests/player/fake_audio.h"

namespace varnalo::player {
namespace {

using testing::FakeAudio;
using testing::FakeAudioState;
using testing::FakeDevice;

TEST(ChooseOutputConfig, Table) {
  // An empty want means the choice must fail with the given error. The last number of ChosenOutput
  // is the requested channel count where a configuration fits, as in {6, 44100, 2}, and the
  // configuration's own count where none does.
  struct Case {
    const char* name;
    std::vector<OutputConfig> configs;
    std::uint32_t rate;
    std::uint16_t channels;
    std::optional<ChosenOutput> want;
    std::string error;
  };
  const auto F = SampleFormat::F32;
  const auto I = SampleFormat::I16;
  // A configuration fits when it takes floats, has enough channels and covers the rate. The
  // mono-only device covers 44100 but lacks a channel for stereo, so it falls back to its top
  // rate, 192000.
  const Case cases[] = {
      {"the rate fits", {{2, 8000, 192000, F}}, 44100, 2, ChosenOutput{2, 44100, 2}, ""},
      {"first with enough channels wins",
       {{1, 8000, 192000, F}, {2, 8000, 192000, F}, {4, 8000, 192000, F}}, 48000, 2,
       ChosenOutput{2, 48000, 2}, ""},
      {"non-float configurations are skipped", {{2, 44100, 44100, I}, {6, 8000, 96000, F}}, 44100, 2,
       ChosenOutput{6, 44100, 2}, ""},
      {"44.1 kHz on a 48 kHz-only device", {{2, 48000, 48000, F}}, 44100, 1, ChosenOutput{2, 48000, 2},
       ""},
      {"no fit: highest top rate, the last of equals, its own channels",
       {{1, 8000, 96000, F}, {1, 8000, 48000, F}, {1, 44100, 96000, F}}, 44100, 2,
       ChosenOutput{1, 96000, 1}, ""},
      {"mono-only device", {{1, 8000, 192000, F}}, 44100, 2, ChosenOutput{1, 192000, 1}, ""},
      {"no float", {{2, 8000, 192000, I}}, 44100, 2, std::nullopt,
       "the audio device doesn't take float samples"},
      {"nothing at all", {}, 44100, 2, std::nullopt, "the audio device doesn't take float samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row, so no configurations carry over from the one before.
    auto state = std::make_shared<FakeAudioState>();
    state->configs = c.configs;
    FakeDevice device(state);
    auto got = choose_output_config(device, c.rate, c.channels);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// The fake's default configurations would fit this request, but the listing error comes first and
// its text is passed on unchanged.
TEST(ChooseOutputConfig, ListingFailureIsTheAnswer) {
  auto state = std::make_shared<FakeAudioState>();
  state->configs_error = "device listing failed";
  FakeDevice device(state);
  auto got = choose_output_config(device, 44100, 2);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "device listing failed");
}

TEST(ConvertSamples, SameShapeIsACopyWithoutTheBrokenFrame) {
  // Five samples in stereo are two whole frames and half of a third, which is dropped.
  const std::vector<float> in = {0.1f, -0.2f, 0.3f, -0.4f, 0.5f};
  EXPECT_EQ(convert_samples(in, 2, 2, 1.0), (std::vector<float>{0.1f, -0.2f, 0.3f, -0.4f}));
}

TEST(ConvertSamples, MonoGoesToBothChannels) {
  const std::vector<float> in = {0.25f, -0.5f};
  EXPECT_EQ(convert_samples(in, 1, 2, 1.0), (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));
}

TEST(ConvertSamples, StereoOnOneChannelIsTheMean) {
  // (0.5 + 0.25) / 2 is 0.375 and (-1 + 0) / 2 is -0.5. Both are exact in binary, so they can be
  // compared without a tolerance.
  const std::vector<float> in = {0.5f, 0.25f, -1.0f, 0.0f};
  EXPECT_EQ(convert_samples(in, 2, 1, 1.0), (std::vector<float>{0.375f, -0.5f}));
}

TEST(ConvertSamples, RateChangeInterpolatesAndHoldsTheLastFrame) {
  // 44.1 kHz played at 48 kHz: N = F / (44100/48000), truncated.
  std::vector<float> in(441);
  // Each sample equals its own index, so an interpolated output shows the input position it was
  // read from.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  // The step in input frames per output frame, 0.91875: out[1] lies that far between the values 0
  // and 1.
  const double r = 44100.0 / 48000.0;
  const auto out = convert_samples(in, 1, 1, r);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(441.0 / r));
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[1], static_cast<float>(r), 1e-5);
  // Past the last input frame the value is held.
  EXPECT_FLOAT_EQ(convert_samples(std::vector<float>{1.0f, 2.0f}, 1, 1, 0.25).back(), 2.0f);
  // Two frames at a step of 0.25 give 8; those from position 1 on have no next frame to blend
  // with.
  EXPECT_EQ(convert_samples(std::vector<float>{1.0f, 2.0f}, 1, 1, 0.25).size(), 8u);
}

TEST(ConvertSamples, EmptyInputGivesNothing) {
  EXPECT_TRUE(convert_samples({}, 2, 1, 0.5).empty());
  // One sample is less than a stereo frame, so there is no last frame to hold either.
  EXPECT_TRUE(convert_samples(std::vector<float>{0.5f}, 2, 2, 2.0).empty());
}

}  // namespace
}  // namespace varnalo::player

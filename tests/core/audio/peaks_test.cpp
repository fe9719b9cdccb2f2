// Waveform peaks: the exact column split, block-wise decoding, and the bucket cache.
#include "core/audio/peaks.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using namespace varnalo::test::audio;

constexpr float kScale = 1.0F / 32768.0F;

// Mono 16-bit samples equal to frame index - offset: every column's peaks name its frames.
std::vector<std::int32_t> ramp(std::size_t frames, std::int32_t offset) {
  std::vector<std::int32_t> s;
  for (std::size_t k = 0; k < frames; ++k) s.push_back(static_cast<std::int32_t>(k) - offset);
  return s;
}

PeakPair frames_pair(std::uint64_t first, std::uint64_t last, std::int32_t offset, float scale = kScale) {
  return PeakPair{static_cast<float>(static_cast<std::int64_t>(first) - offset) * scale,
                  static_cast<float>(static_cast<std::int64_t>(last) - offset) * scale};
}

class PeaksTest : public ::testing::Test {
 protected:
  std::filesystem::path wav(std::string_view name, std::string bytes) {
    const auto p = dir_ / name;
    varnalo::test::write_file(p, bytes);
    return p;
  }
  varnalo::test::TempFolder dir_;
};

TEST_F(PeaksTest, ColumnsSplitTheRangeExactly) {
  const auto path = wav("ramp.wav", simple_wav(1, 44100, 16, ramp(100, 0)));
  struct Case {
    const char* name;
    std::uint64_t start;
    std::uint64_t end;
    std::size_t columns;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;  // first and last frame of each column
  };
  const Case cases[] = {
      // 10 frames in 4 columns: [0,3) [2,5) [5,8) [7,10): neighbours share a frame.
      {"ten in four", 10, 20, 4, {{10, 12}, {12, 14}, {15, 17}, {17, 19}}},
      // More columns than frames: every column still shows one frame.
      {"three in five", 0, 3, 5, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}},
      {"one column", 5, 9, 1, {{5, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_peaks(path, c.start, c.end, c.columns);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), c.columns);
    for (std::size_t i = 0; i < c.columns; ++i) EXPECT_EQ((*got)[i], frames_pair(c.frames[i].first, c.frames[i].second, 0)) << i;
  }
  auto none = decode_peaks(path, 5, 9, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(PeaksTest, DecodingFoldsBlocksAndPassesOverWhatIsMissing) {
  // 200000 frames of 24 bits: several read blocks, with columns that straddle block boundaries.
  const auto path = wav("long.wav", simple_wav(1, 44100, 24, ramp(200000, 100000)));
  constexpr float k24 = 1.0F / 8388608.0F;
  auto got = decode_peaks(path, 1000, 190000, 7);
  ASSERT_TRUE(got.has_value());
  for (std::size_t i = 0; i < 7; ++i) {
    // Independent of the integer split: the bounds in exact double arithmetic.
    const double r = 189000.0;
    const auto first = 1000 + static_cast<std::uint64_t>(std::floor(static_cast<double>(i) * r / 7));
    const auto end = 1000 + static_cast<std::uint64_t>(std::ceil(static_cast<double>(i + 1) * r / 7));
    EXPECT_EQ((*got)[i], frames_pair(first, end - 1, 100000, k24)) << i;
  }

  // A range reaching far past the end: products of 2^63 would overflow 64 bits.
  auto huge = decode_peaks(path, 0, std::uint64_t{1} << 63, 3);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ((*huge)[0], frames_pair(0, 199999, 100000, k24));
  EXPECT_EQ((*huge)[1], PeakPair{});
  EXPECT_EQ((*huge)[2], PeakPair{});

  std::vector<float> floats{0.5F, std::numeric_limits<float>::quiet_NaN(), -0.25F, std::numeric_limits<float>::quiet_NaN()};
  WavFormat f;
  f.code = 3;
  f.channels = 1;
  f.slot_bits = 32;
  const auto nan_path = wav("nan.wav", riff_file({fmt_chunk(f), Chunk{"data", f32_samples(floats), std::nullopt}}));
  auto nan = decode_peaks(nan_path, 0, 4, 2);
  ASSERT_TRUE(nan.has_value());
  EXPECT_EQ((*nan)[0], (PeakPair{0.5F, 0.5F}));
  EXPECT_EQ((*nan)[1], (PeakPair{-0.25F, -0.25F}));

  EXPECT_FALSE(decode_peaks(dir_ / "missing.wav", 0, 10, 2).has_value());
}

TEST_F(PeaksTest, BothChannelsCount) {
  std::vector<std::int32_t> mono{100, -100, 100, -100};
  std::vector<std::int32_t> stereo{100, 1000, -100, -2000, 100, 1000, -100, -2000};
  auto m = decode_peaks(wav("mono.wav", simple_wav(1, 44100, 16, mono)), 0, 4, 1);
  auto s = decode_peaks(wav("stereo.wav", simple_wav(2, 44100, 16, stereo)), 0, 4, 1);
  ASSERT_TRUE(m.has_value() && s.has_value());
  EXPECT_EQ((*m)[0], (PeakPair{-100 * kScale, 100 * kScale}));
  EXPECT_EQ((*s)[0], (PeakPair{-2000 * kScale, 1000 * kScale}));
}

TEST_F(PeaksTest, BucketsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t bucket;
  };
  for (const Case c : {Case{44100, 22}, Case{48000, 24}, Case{96000, 48}, Case{192000, 96}}) {
    auto cache = open_peak_cache(wav("rate.wav", simple_wav(1, c.rate, 16, ramp(10, 0))), 1000);
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->bucket_frames, c.bucket) << c.rate;
    EXPECT_FALSE(cache->buckets.has_value());
  }
  EXPECT_EQ(open_peak_cache(dir_ / "missing.wav", 1000).error().kind, AudioError::Kind::Io);
}

TEST_F(PeaksTest, CacheServesRangesInsideItWithoutTheFile) {
  // 20000 frames at 44.1 kHz: 22-frame buckets, a window of 4400 frames, 201 buckets per fill.
  const auto path = wav("ramp.wav", simple_wav(1, 44100, 16, ramp(20000, 10000)));
  auto cache = open_peak_cache(path, 4400);
  ASSERT_TRUE(cache.has_value());

  ASSERT_TRUE(peaks_for_range(*cache, 5000, 6000, 10).has_value());
  EXPECT_EQ(cache->cache_start, 3300U);  // centred on 5500, on a bucket boundary
  ASSERT_EQ(cache->buckets->size(), 201U);

  // Columns show whole buckets: [4000, 5000) starts in the bucket from 3982 and ends in the
  // one up to 5016.
  auto whole = peaks_for_range(*cache, 4000, 7000, 3);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ((*whole)[0], frames_pair(3982, 5015, 10000));

  // Wider than the window by one frame: decoded directly, the cache untouched.
  const auto before = *cache->buckets;
  auto direct = peaks_for_range(*cache, 0, 4401, 2);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ((*direct)[0], frames_pair(0, 2200, 10000));
  EXPECT_EQ(cache->cache_start, 3300U);
  EXPECT_EQ(*cache->buckets, before);

  std::filesystem::remove(path);
  auto inside = peaks_for_range(*cache, 4000, 7000, 3);
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, *whole);
  // One frame past the cached buckets refills, which now fails; the old cache stays.
  auto past = peaks_for_range(*cache, 4000, 7723, 3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, AudioError::Kind::Io);
  EXPECT_EQ(cache->cache_start, 3300U);
  EXPECT_EQ(*cache->buckets, before);
}

TEST_F(PeaksTest, RefillsCentreOnTheNewRangeAndStayInsideTheRecording) {
  const auto path = wav("ramp.wav", simple_wav(1, 44100, 16, ramp(20000, 10000)));
  auto cache = open_peak_cache(path, 4400);
  ASSERT_TRUE(cache.has_value());

  ASSERT_TRUE(peaks_for_range(*cache, 100, 500, 4).has_value());
  EXPECT_EQ(cache->cache_start, 0U);  // the middle lies within half a window of the start

  ASSERT_TRUE(peaks_for_range(*cache, 6000, 7723, 4).has_value());
  EXPECT_EQ(cache->cache_start, 4642U);  // 6861 - 2200, lowered to a multiple of 22

  // Near the end: buckets past the last frame are (0, 0), and so are columns past it.
  auto tail = peaks_for_range(*cache, 19000, 20000, 2);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(cache->buckets->back(), PeakPair{});
  auto beyond = peaks_for_range(*cache, 19900, 20100, 4);
  ASSERT_TRUE(beyond.has_value());
  EXPECT_NE((*beyond)[0], PeakPair{});
  // [20000, 20050) lies past the end, but its first bucket (from 19998) holds the last frames.
  EXPECT_EQ((*beyond)[2], frames_pair(19998, 19999, 10000));
  EXPECT_EQ((*beyond)[3], PeakPair{});

  // More columns than frames: every column still shows its bucket.
  auto dense = peaks_for_range(*cache, 19001, 19004, 8);
  ASSERT_TRUE(dense.has_value());
  for (const PeakPair& p : *dense) EXPECT_NE(p, PeakPair{});
}

}  // namespace
}  // namespace varnalo::core::audio

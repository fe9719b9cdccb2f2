// The read-back decoder over a stream in memory and over a file: the same bytes give the
// same samples or the same error either way.
#include "core/export/flac_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/export/flac_encoder.h"
#include "core/export/flac_out.h"
#include "core/export/flac_runs.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kFrames = 2 * 4096 + 300;  // two whole blocks and a short last one

// Stereo 16-bit samples a predictor can't guess exactly: a sine each with some noise.
std::vector<int32_t> signal() {
  std::vector<int32_t> out;
  uint32_t noise = 1;
  for (uint64_t f = 0; f < kFrames; ++f) {
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double tone = 9000.0 * std::sin(static_cast<double>(f) * (0.031 + 0.01 * c));
      out.push_back(static_cast<int32_t>(tone) + static_cast<int32_t>(noise >> 26) - 32);
    }
  }
  return out;
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  test::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// "fLaC", STREAMINFO (not last), a padding block of `padding` bytes, then the frames.
Bytes stream_of(const std::vector<int32_t>& samples, uint32_t padding) {
  auto run = detail::encode_run(44100, 2, 16, 0, samples);
  EXPECT_TRUE(run) << run.error();
  StreamInfo info;
  info.sample_rate = 44100;
  info.channels = 2;
  info.bits_per_sample = 16;
  info.min_block_size = detail::kFlacBlockSize;
  info.max_block_size = detail::kFlacBlockSize;
  info.total_samples = kFrames;
  const auto head = streaminfo_bytes(info, /*has_blocks=*/true);
  Bytes out(head.begin(), head.end());
  out.push_back(0x81);  // the last metadata block, PADDING
  out.push_back(static_cast<uint8_t>(padding >> 16));
  out.push_back(static_cast<uint8_t>(padding >> 8));
  out.push_back(static_cast<uint8_t>(padding));
  out.insert(out.end(), padding, 0);
  if (run) out.insert(out.end(), run->bytes.begin(), run->bytes.end());
  return out;
}

// Every sample the decoder gives, or the first error it gives, opening included.
struct Decoded {
  std::vector<int32_t> samples;
  std::string error;
  detail::FlacStreamFacts facts;
};

Decoded decode_all(std::expected<detail::FlacDecoder, std::string> decoder) {
  Decoded out;
  if (!decoder) {
    out.error = decoder.error();
    return out;
  }
  out.facts = decoder->facts();
  for (;;) {
    auto frame = decoder->next_frame();
    if (!frame) {
      out.error = frame.error();
      return out;
    }
    if (frame->empty()) return out;
    out.samples.insert(out.samples.end(), frame->begin(), frame->end());
  }
}

TEST(FlacDecoder, MemoryAndFileReadTheSameStream) {
  const std::vector<int32_t> samples = signal();
  const Bytes good = stream_of(samples, 10);
  const size_t audio = 42 + 4 + 10;  // where the first frame starts
  const std::string ill = "Ill-formed FLAC stream: ";
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want_error;  // empty: every sample
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {"the whole stream", good, ""},
      {"an empty padding block", stream_of(samples, 0), ""},
      {"nothing at all", {}, ill + "invalid stream header"},
      {"cut inside STREAMINFO", Bytes(good.begin(), good.begin() + 30), ill + "metadata ends before the audio"},
      {"a padding block past the end", [&] {
         Bytes b = good;
         b[43] = b[44] = b[45] = 0xFF;
         return b;
       }(), ill + "metadata ends before the audio"},
      {"a byte of the first frame changed", [&] {
         Bytes b = good;
         b[audio + 100] ^= 0x40;
         return b;
       }(), ill, true},
  };
  varnalo::test::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded from_memory = decode_all(detail::FlacDecoder::open_memory(c.bytes));
    write_bytes(dir / "track.flac", c.bytes);
    const Decoded from_file = decode_all(detail::FlacDecoder::open(dir / "track.flac"));
    EXPECT_EQ(from_memory.error, from_file.error);
    EXPECT_EQ(from_memory.samples, from_file.samples);
    if (c.want_error.empty()) {
      EXPECT_EQ(from_memory.error, "");
      EXPECT_TRUE(from_memory.samples == samples) << "decoded samples differ";
      EXPECT_EQ(from_memory.facts.sample_rate, 44100u);
      EXPECT_EQ(from_memory.facts.channels, 2u);
      EXPECT_EQ(from_memory.facts.bits_per_sample, 16u);
      EXPECT_EQ(from_memory.facts.total_samples, std::optional<uint64_t>(kFrames));
    } else if (c.prefix_only) {
      EXPECT_TRUE(from_memory.error.starts_with(c.want_error)) << from_memory.error;
    } else {
      EXPECT_EQ(from_memory.error, c.want_error);
    }
  }
}

// A stream cut anywhere in its frames ends early or fails, never with more samples than
// it holds, and in memory as in a file.
TEST(FlacDecoder, AStreamCutInItsFramesEndsTheSameWayFromMemory) {
  const std::vector<int32_t> samples = signal();
  const Bytes good = stream_of(samples, 0);
  varnalo::test::TempFolder dir;
  for (const size_t cut : {size_t{46}, size_t{47}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    const Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    const Decoded from_memory = decode_all(detail::FlacDecoder::open_memory(bytes));
    write_bytes(dir / "cut.flac", bytes);
    const Decoded from_file = decode_all(detail::FlacDecoder::open(dir / "cut.flac"));
    EXPECT_EQ(from_memory.error, from_file.error);
    EXPECT_EQ(from_memory.samples, from_file.samples);
    EXPECT_LT(from_memory.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(from_memory.samples.begin(), from_memory.samples.end(), samples.begin()));
  }
}

}  // namespace
}  // namespace varnalo::core::export_

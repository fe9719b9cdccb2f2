// What the reader's tests share: WAV files built in code and a folder to put them in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/reader.h"
#include "core/base/path_text.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {

namespace fixtures = varnalo::test::audio;

// Builds small WAV files from sample values and writes them where a reader can open them. A test
// adjusts the format from fmt16, which leaves the width and code at WavFormat's defaults, turns
// integers into little-endian bytes with data, and joins the two with wav. ReaderTest::file puts
// the bytes in the fixture's own folder, and ints_of takes the integers back out of a decoded
// block for comparison.
inline std::string data(std::vector<std::int32_t> samples, int width) { return fixtures::le_samples(samples, width); }

inline std::string wav(const fixtures::WavFormat& f, std::string samples) {
  return fixtures::riff_file({fixtures::fmt_chunk(f), fixtures::Chunk{"data", std::move(samples), std::nullopt}});
}

inline fixtures::WavFormat fmt16(std::uint16_t channels = 2, std::uint32_t rate = 44100) {
  fixtures::WavFormat f;
  f.channels = channels;
  f.rate = rate;
  return f;
}

// A block of floats gives an empty list, just as an integer block without samples does, so a
// comparison with an empty list doesn't prove which type was decoded.
inline std::vector<std::int32_t> ints_of(const SampleBlock& b) {
  const auto* i = std::get_if<SampleBlock::Int>(&b.value);
  return i ? i->samples : std::vector<std::int32_t>{};
}

class ReaderTest : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view bytes, std::string_view name = "rec.wav") {
    const std::filesystem::path p = dir_ / core::text_path(name);
    varnalo::test::write_file(p, bytes);
    return p;
  }
  varnalo::test::TempFolder dir_;
};

}  // namespace varnalo::core::audio

// Helpers of the export tests: file bytes, running the command-line oracles (flac,
// metaflac, sox, ffprobe), writing small source recordings, and the jobs that read them.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/export/records.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::testing {

namespace stdfs = std::filesystem;

inline std::vector<uint8_t> read_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const stdfs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string quote(const stdfs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Standard output and standard error of a command line, with its exit code.
inline test::ShellRun run_command(const std::string& command) { return test::run_shell(command); }

inline uint32_t get_le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

inline uint64_t get_be(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

// Music-like test signal: a few sines plus noise, within `bits`.
inline std::vector<int32_t> test_signal(uint64_t frames, unsigned channels, unsigned bits,
                                        uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-64, 64);
  const double full = static_cast<double>((1u << (bits - 1)) - 1);
  std::vector<int32_t> out(frames * channels);
  for (uint64_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      double t = static_cast<double>(f);
      double v = 0.3 * std::sin(t * 0.031 + c) + 0.2 * std::sin(t * 0.0071 * (c + 1));
      out[f * channels + c] = static_cast<int32_t>(v * full) + noise(rng);
    }
  }
  return out;
}

// A 32-bit float WAV holding the given interleaved samples (the integer kind is
// test::audio::simple_wav).
inline void write_float_wav(const stdfs::path& p, uint32_t rate, uint16_t channels,
                            const std::vector<float>& samples) {
  test::write_file(p, test::audio::float_wav(channels, rate, samples));
}

// A job writing source frames [start, end) to `temp`; its final path takes temp's extension.
inline TrackJob make_job(const stdfs::path& source, const stdfs::path& temp, uint32_t rate,
                         uint16_t channels, uint64_t start, uint64_t end, GainSpec gain,
                         uint16_t bits, bool is_float = false) {
  TrackJob job;
  job.source = source;
  job.temp_path = temp;
  job.path = "/final/Album/01 Song." + temp.extension().string().substr(1);
  job.tags.push("TITLE", "Song");
  job.gain = gain;
  job.sample_rate = rate;
  job.channels = channels;
  job.start_frame = start;
  job.end_frame = end;
  job.frames = end - start;
  job.ordinal = 1;
  job.out_bits = bits;
  job.bits = bits;
  job.out_float = is_float;
  job.float_ = is_float;
  return job;
}

inline ExportOptions export_options(bool flac) {
  ExportOptions o;
  o.flac = flac;
  return o;
}

}  // namespace varnalo::core::export_::testing

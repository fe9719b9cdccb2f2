// The recording reader where the system is POSIX: reads through the system-call seam,
// files a reader must not wait on, and names that are not text.
#include "core/audio/reader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/core/audio/reader_fixture.h"
#include "tests/support/hostile_files.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::audio {
namespace {

using namespace varnalo::test::audio;

TEST_F(ReaderTest, ReadsThroughTheSystemCallSeam) {
  // 6000 stereo frames behind a chunk that is skipped: the header walk and small reads go
  // through the buffer, a read of all frames straight to the destination.
  std::vector<std::int32_t> samples(12000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(i * 5 % 65536) - 32768;
  const auto path = file(riff_file({fmt_chunk(fmt16()), Chunk{"LIST", std::string(1001, 'x'), std::nullopt},
                                    Chunk{"data", data(samples, 2), std::nullopt}}));
  const std::vector<std::int32_t> tail(samples.end() - 4, samples.end());
  {
    core::ScopedSysCalls restore;
    varnalo::test::g_choppy_reads = 0;
    core::sys_calls().pread = varnalo::test::choppy_pread;
    auto r = open_recording(path);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(ints_of(*r->read_frames(6000)), samples);
    ASSERT_TRUE(r->seek_frame(5998).has_value());
    EXPECT_EQ(ints_of(*r->read_frames(10)), tail);
  }
  core::ScopedSysCalls restore;
  core::sys_calls().pread = varnalo::test::pread_with_io_error;
  auto failed = open_recording(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not read " + path.string() + ": Input/output error");
}

TEST_F(ReaderTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  for (const auto& [name, kind] : {std::pair{"FIFO", varnalo::test::Hostile::Fifo},
                                   std::pair{"link to an endless device", varnalo::test::Hostile::EndlessFile}}) {
    SCOPED_TRACE(name);
    const auto path = dir_ / (std::string(name) + ".wav");
    varnalo::test::make_hostile(kind, path);
    auto r = open_recording(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AudioError::Kind::Io);
    EXPECT_EQ(r.error().message(), "could not read " + path.string() + ": not a regular file");
  }
}

TEST_F(ReaderTest, PathsThatAreNotTextAreShownWithReplacements) {
  auto r = open_recording(file("not audio at all", "side\xff.wav"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), (dir_ / "side\xEF\xBF\xBD.wav").string() + ": unsupported audio: not a WAV or AIFF file");
}

}  // namespace
}  // namespace varnalo::core::audio

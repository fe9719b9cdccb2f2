// The FLAC writer where the disk fills up, put into the system-call seam.
#include "core/export/flac_out.h"

#include <cerrno>
#include <optional>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/export/write_track.h"
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

using track_files::export_options;
using track_files::make_job;
using varnalo::test::TempFolder;

// The samples go to c.flac in the temporary folder while job.path names another place, so only
// job.path can put the expected name in the message.
TEST(FlacWriter, AFullDiskWhileFramesAreWrittenNamesTheFinalPath) {
  TempFolder dir;
  // The source is written before the seam is replaced, so the only output meant to fail is the
  // track's.
  test::write_file(dir / "source.wav", test::audio::simple_wav(2, 44100, 16, track_files::test_signal(50000, 2, 16)));
  ScopedSysCalls restore;
  sys_calls().write = [](int, const void*, size_t) -> ssize_t {
    // This follows the contract of write(2), -1 with the reason in errno, and the message's last
    // part is the text for ENOSPC.
    errno = ENOSPC;
    return -1;
  };
  auto job = make_job(dir / "source.wav", dir / "c.flac", 44100, 2, 0, 50000,
                      {GainSpec::kUnchanged, 16, 1.0}, 16);
  job.path = "/final/c.flac";
  auto r = write_track(job, export_options(true), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write /final/c.flac: No space left on device");
}

}  // namespace
}  // namespace varnalo::core::export_

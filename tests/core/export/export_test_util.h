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
#include "tests/core/export/track_files.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::testing {

namespace stdfs = std::filesystem;

// One copy of each helper, in track_files.h; named here for the POSIX-only tests.
using track_files::export_options;
using track_files::get_be;
using track_files::get_le;
using track_files::make_job;
using track_files::quote;
using track_files::read_bytes;
using track_files::run_command;
using track_files::test_signal;
using track_files::write_bytes;
using track_files::write_float_wav;

}  // namespace varnalo::core::export_::testing

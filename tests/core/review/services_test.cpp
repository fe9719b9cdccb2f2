// The session's real services on files: the peak provider and the cut saver.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/review/session.h"
#include "core/saved_cuts.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/review_fixtures.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::review {
namespace {

namespace fs = std::filesystem;
using test::review::recording;
using test::review::SideSpec;

// One second of mono sound at 44.1 kHz, swinging wider up to ±0.5.
std::string ramp_wav() {
  std::vector<std::int32_t> samples;
  // The sign changes with each sample, so any stretch holds both a high and a low value. 16384 is
  // half of the 16-bit range, and the largest product, 44099 * 16384, still fits in an int. The
  // last sample reaches 16383 in size, just under 0.5.
  for (int i = 0; i < 44100; ++i) samples.push_back((i % 2 == 0 ? 1 : -1) * (i * 16384 / 44100));
  return test::audio::simple_wav(1, 44100, 16, samples);
}

TEST(PeakProvider, AnUnreadableRecordingGivesNoPeaksForTheRestOfTheReview) {
  test::TempFolder folder;
  const std::vector<fs::path> paths = {folder / "good.wav", folder / "bad.wav"};
  test::write_file(paths[0], ramp_wav());
  test::write_file(paths[1], "not a recording");
  // The analysis says one second for both files, which matches the sound that is written, so the
  // requested range up to frame 44100 exists.
  const std::vector<AnalyzedFile> files = {recording(1), recording(1)};
  const auto provider = make_peak_provider(paths, files);

  // The arguments are recording, first frame, end frame and columns. With four columns the last
  // one covers frames 33075 to 44100, where the ramp runs from about 0.37 to 0.5, so its peaks
  // must pass 0.4 both ways.
  const auto good = provider->load_peaks(0, 0, 44100, 4);
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->size(), 4U);
  EXPECT_LT(good->back().min, -0.4F);
  EXPECT_GT(good->back().max, 0.4F);

  EXPECT_FALSE(provider->load_peaks(1, 0, 44100, 4).has_value());
  test::write_file(paths[1], ramp_wav());  // readable now, but it is not tried again
  EXPECT_FALSE(provider->load_peaks(1, 0, 44100, 4).has_value());
  // The failure is remembered for that recording alone; the good one still answers, here for its
  // second half.
  EXPECT_TRUE(provider->load_peaks(0, 22050, 44100, 2).has_value());
}

TEST(PeakProvider, PairsAsManySourcesAsTheShorterListHas) {
  test::TempFolder folder;
  const std::vector<fs::path> paths = {folder / "a.wav", folder / "b.wav"};
  for (const fs::path& p : paths) test::write_file(p, ramp_wav());
  // One analysis for two paths, so only recording 0 gets a source.
  const std::vector<AnalyzedFile> files = {recording(1)};
  const auto provider = make_peak_provider(paths, files);
  EXPECT_TRUE(provider->load_peaks(0, 0, 44100, 1).has_value());
  // An index without a source is a mistake in the calling code and throws, whereas a file that
  // can't be read gives nullopt.
  EXPECT_THROW((void)provider->load_peaks(1, 0, 44100, 1), std::logic_error);
}

TEST(CutSaver, WritesTheSidesBesideTheFirstRecordingWithTheFingerprintsOfTheStart) {
  test::TempFolder folder;
  const std::vector<fs::path> paths = {folder / "a.wav", folder / "b.wav"};
  test::write_file(paths[0], "first recording");
  test::write_file(paths[1], "second recording");
  ReviewState review = test::review::review({recording(100), recording(100)},
                                            {SideSpec{"A", 0, 5, 95, {50}}, SideSpec{"B", 1, 5, 95, {}}});
  // The fingerprints are taken here, when the saver is made, and not at each save. This has to
  // come before the file is changed below.
  auto saver = make_cut_saver(77, paths, review);
  ASSERT_TRUE(saver.has_value()) << saver.error().message();
  const auto at_start = fingerprint_recording(paths[1]);
  ASSERT_TRUE(at_start.has_value());

  test::write_file(paths[1], "changed since the review began");
  // Moves the cut after the saver was made, so the test can tell that save_cuts writes the state
  // it is handed and not an earlier copy.
  review.sides[0].cuts[0].frame += 10;
  ASSERT_TRUE((*saver)->save_cuts(review).has_value());

  // The sidecar's place follows from the first recording's path. The reader returns two layers: an
  // error if reading failed, and an empty optional if there is no file.
  const auto read = read_saved_cuts(saved_cuts_path(paths[0]));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  const SavedCuts& saved = **read;
  EXPECT_EQ(saved.release_id, 77U);
  EXPECT_TRUE(sides_equal(saved.sides, review.sides));
  ASSERT_EQ(saved.recordings.size(), 2U);
  EXPECT_EQ(saved.recordings[1].size, at_start->size);
  EXPECT_EQ(saved.recordings[1].hash, at_start->hash);
  // So a later run notices the change.
  EXPECT_TRUE(check_recordings(saved, paths).has_value());
}

TEST(CutSaver, ReportsUnreadableRecordingsAndFailedWrites) {
  test::TempFolder folder;
  // Nothing has been written yet, so the recording can't be fingerprinted, and making the saver
  // fails with a message that names the file.
  const std::vector<fs::path> paths = {folder / "sub" / "a.wav"};
  const ReviewState review = test::review::review({recording(100)}, {SideSpec{"A", 0, 5, 95, {}}});
  const auto missing = make_cut_saver(1, paths, review);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("a.wav"), std::string::npos);

  test::write_file(paths[0], "audio");
  auto saver = make_cut_saver(1, paths, review);
  ASSERT_TRUE(saver.has_value());
  // Removes the folder the sidecar would go into, after the saver was made successfully. The save
  // must report this as an error instead of throwing.
  fs::remove_all(folder / "sub");
  const auto failed = (*saver)->save_cuts(review);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace varnalo::core::review

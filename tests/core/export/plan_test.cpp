// The export plan: numbering with hidden audio, totals, names, sample conversion, cover
// targets, the duplicate and existing-target refusals, and the summary's format lines.
#include "core/export/plan.h"
#include "core/export/refusals.h"

#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/template.h"
#include "tests/core/export/track_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

namespace stdfs = std::filesystem;
using varnalo::test::TempFolder;

// The depth is the caller's choice while rate and channels fall back to 44.1 kHz stereo; only the
// summary test below asks for another rate and for mono.
audio::AudioInfo int_info(uint16_t bits, uint32_t rate = 44100, uint16_t channels = 2) {
  return {audio::Container::Wav, rate, channels, bits, audio::SampleFormat::Int, 10'000'000};
}

// The depth is fixed at 32 bits, which the conversion table expects back when a float recording is
// written as WAV.
audio::AudioInfo float_info(uint32_t rate = 96000) {
  return {audio::Container::Wav, rate, 2, 32, audio::SampleFormat::Float, 10'000'000};
}

// Titles are built from positions so that a test can work out file names by hand: position A1 at
// number 1 under the default template gives "01 Title A1.flac". An empty list gives a release
// without tracks, which the last numbering case needs.
Release release_with(const std::vector<std::string>& positions) {
  Release r;
  r.discogs_id = 42;
  r.title = "Album";
  r.artist = "Artist";
  r.year = 2001;
  r.labels = {{"Label", std::string("CAT 1")}};
  for (const auto& p : positions) r.tracks.push_back({p, "Title " + p, std::nullopt, std::nullopt, std::nullopt, {}});
  return r;
}

// A side with one track report per given release track index, 1000 frames each.
SideReport side(const std::string& name, uint32_t disc, std::vector<size_t> tracks,
                std::optional<bool> hidden_quiet = std::nullopt, size_t file = 0) {
  SideReport s;
  s.side = name;
  s.disc = disc;
  s.file_index = file;
  // Tracks follow one another without gaps: three of them span 0 to 1000, 1000 to 2000 and 2000 to
  // 3000. With no tracks it stays 0, so the side is empty and its hidden audio starts at frame 0.
  uint64_t at = 0;
  for (size_t t : tracks) {
    TrackReport tr;
    tr.track_index = t;
    tr.start_frame = at;
    tr.end_frame = at + 1000;
    at += 1000;
    s.tracks.push_back(tr);
  }
  s.start_frame = 0;
  s.end_frame = at;
  // Hidden audio is the 500 frames straight after the last track. An absent flag leaves the side
  // with none at all, which is a different input from hidden audio marked quiet.
  if (hidden_quiet) s.hidden = HiddenAudio{0, 0, at, at + 500, *hidden_quiet};
  return s;
}

// Both files share one format, and a side made without a file index points at the first, so its
// jobs come from /rec/side.wav.
AnalysisReport report_of(std::vector<SideReport> sides, audio::AudioInfo info = int_info(16)) {
  AnalysisReport r;
  r.files.push_back({"/rec/side.wav", info, {}, {}, 0.01, 0, 0});
  r.files.push_back({"/rec/other.wav", info, {}, {}, 0.01, 0, 0});
  r.sides = std::move(sides);
  return r;
}

// The template must be valid, because the parsed result is dereferenced without a check.
ExportOptions options_for(const stdfs::path& out, const std::string& tmpl = "{track} {title}.{ext}") {
  ExportOptions o;
  o.output_dir = out;
  o.template_ = *parse_template(tmpl);
  return o;
}

// The three lists hold one entry per planned job, hidden ones included, in job order. They are
// compared whole, so a missing or extra job fails as well as a wrong number.
struct NumberCase {
  const char* name;
  std::vector<std::string> positions;
  std::vector<SideReport> sides;
  std::vector<uint32_t> numbers;
  std::vector<uint32_t> totals;
  std::vector<uint32_t> discs;
  uint32_t disc_total;
};

TEST(ExportPlan, NumbersAndTotals) {
  // In the first case side A's three tracks take 1 to 3 and its loud hidden audio 4, so B1 becomes
  // 5, B2 becomes 6 and every total is 6. In the third, disc 1 runs A1, hidden, B1 as 1 to 3, and
  // disc 2 starts again at 1 with its own total of 2.
  const std::vector<NumberCase> cases = {
      {"loud hidden audio on A shifts B and raises the total",
       {"A1", "A2", "A3", "B1", "B2"},
       {side("A", 1, {0, 1, 2}, false), side("B", 1, {3, 4})},
       {1, 2, 3, 4, 5, 6}, {6, 6, 6, 6, 6, 6}, {1, 1, 1, 1, 1, 1}, 1},
      {"quiet hidden audio adds nothing",
       {"A1", "A2", "B1"},
       {side("A", 1, {0, 1}, true), side("B", 1, {2})},
       {1, 2, 3}, {3, 3, 3}, {1, 1, 1}, 1},
      {"disc 2 is not shifted by disc 1's hidden audio",
       {"A1", "B1", "C1", "C2"},
       {side("A", 1, {0}, false), side("B", 1, {1}), side("C", 2, {2, 3})},
       {1, 2, 3, 1, 2}, {3, 3, 3, 2, 2}, {1, 1, 1, 2, 2}, 2},
      {"a side with loud hidden audio and no tracks",
       {"A1"},
       {side("B", 1, {}, false)},
       {1}, {2}, {1}, 1},
      {"a release without tracks: no discs, disc total 1, own numbers as totals",
       {},
       {side("", 1, {}, false), side("", 2, {}, false)},
       {1, 1}, {1, 1}, {1, 2}, 1},
  };
  TempFolder dir;
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    Release release = release_with(c.positions);
    // The template needs {disc}: in the case without release tracks both discs yield a hidden
    // track numbered 1 and titled "Untitled", and without the disc in the name the two would share
    // a path and the plan would be refused as a duplicate.
    auto plan = plan_export(report_of(c.sides), release,
                            options_for(dir / "out", "{disc}-{track} {title}.{ext}"), std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    std::vector<uint32_t> numbers, totals, discs;
    for (const TrackJob& j : plan->jobs) {
      numbers.push_back(j.number);
      // The total is read from the tag, where it is text, so it is parsed back into a number
      // before the comparison.
      totals.push_back(static_cast<uint32_t>(std::stoul(*j.tags.first_value("TRACKTOTAL"))));
      discs.push_back(j.disc);
      // Compared as text, so a padded "01" would fail here, whereas the parsed TRACKTOTAL above
      // would let it pass.
      EXPECT_EQ(*j.tags.first_value("DISCTOTAL"), std::to_string(c.disc_total));
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(totals, c.totals);
    EXPECT_EQ(discs, c.discs);
  }
}

TEST(ExportPlan, JobFields) {
  TempFolder dir;
  Release release = release_with({"A1", "A2"});
  // Only the second track has an artist of its own, so the test can tell it apart from the
  // release's artist in the folder name and in the ARTIST tag.
  release.tracks[1].artist = "Guest";
  auto rep = report_of({side("A", 1, {0, 1}, false)});
  rep.sides[0].tracks[1].flagged = true;
  auto plan = plan_export(rep, release, options_for(dir / "out", "{artist}/{track} {title}.{ext}"),
                          std::nullopt);
  ASSERT_TRUE(plan);
  // This has to stop the test on a mismatch, since jobs 1 and 2 are indexed below.
  ASSERT_EQ(plan->jobs.size(), 3u);
  const TrackJob& second = plan->jobs[1];
  EXPECT_EQ(second.path, dir / "out" / "Guest" / "02 Title A2.flac");
  // The temporary file sits in the track's own folder, and its name is a dot, the full final name
  // and ".part.flac", so the extension appears twice.
  EXPECT_EQ(second.temp_path, dir / "out" / "Guest" / ".02 Title A2.flac.part.flac");
  EXPECT_EQ(second.position, "A2");
  EXPECT_TRUE(second.flagged);
  EXPECT_EQ(second.start_frame, 1000u);
  EXPECT_EQ(second.end_frame, 2000u);
  EXPECT_EQ(second.frames, 1000u);
  EXPECT_EQ(second.ordinal, 2u);
  EXPECT_EQ(second.source, "/rec/side.wav");
  EXPECT_EQ(second.sample_rate, 44100u);
  EXPECT_EQ(second.channels, 2u);
  EXPECT_EQ(*second.tags.first_value("ARTIST"), "Guest");

  // The hidden audio's job comes after the tracks of its side and takes the next number, 3. The
  // flag set on the track before it does not carry over.
  const TrackJob& hidden = plan->jobs[2];
  EXPECT_EQ(hidden.title, "Untitled");
  EXPECT_EQ(hidden.position, "");
  EXPECT_TRUE(hidden.hidden);
  EXPECT_FALSE(hidden.flagged);
  // Hidden audio belongs to no release track, so {artist} falls back to the release's artist even
  // though the track before it is by Guest.
  EXPECT_EQ(hidden.path, dir / "out" / "Artist" / "03 Untitled.flac");
  EXPECT_EQ(hidden.start_frame, 2000u);
  EXPECT_EQ(hidden.end_frame, 2500u);
  EXPECT_EQ(hidden.ordinal, 3u);
}

TEST(ExportPlan, SampleConversionTable) {
  struct Case {
    const char* name;
    audio::AudioInfo info;
    std::optional<double> gain;
    // The request for 24 bits changes the result in one row, 16-bit with gain. Without gain a
    // 16-bit recording stays at 16 bits, and float written as WAV stays float.
    bool to_24, flac;
    GainSpec want_gain;
    uint16_t bits;
    bool is_float, dithered;
  };
  // The last number in each expected gain is the factor on a sample. At an unchanged integer depth
  // it is the gain itself; widening 16 to 24 bits multiplies by 256, so 0.5 becomes 128; float to
  // 24-bit FLAC multiplies by 2^23 = 8388608, so a gain of 0.5 gives 4194304. Going from float to
  // integers dithers even without gain, while float output is not dithered.
  const std::vector<Case> cases = {
      {"16-bit, no gain", int_info(16), {}, true, true, {0, 16, 1.0}, 16, false, false},
      {"24-bit, no gain, WAV", int_info(24), {}, false, false, {0, 24, 1.0}, 24, false, false},
      {"16-bit with gain", int_info(16), 0.5, false, true, {1, 16, 0.5}, 16, false, true},
      {"24-bit with gain and to_24_bit", int_info(24), 0.5, true, false, {1, 24, 0.5}, 24, false, true},
      {"16-bit widened", int_info(16), 0.5, true, true, {1, 24, 128.0}, 24, false, true},
      {"float to FLAC", float_info(), {}, false, true, {1, 24, 8388608.0}, 24, false, true},
      {"float to FLAC with gain", float_info(), 0.5, false, true, {1, 24, 4194304.0}, 24, false, true},
      {"float WAV unchanged", float_info(), {}, true, false, {0, 0, 1.0}, 32, true, false},
      {"float WAV with gain", float_info(), 0.5, false, false, {2, 0, 0.5}, 32, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleConversion got = sample_conversion(c.info, c.gain, c.to_24, c.flac);
    // Each factor in the table is a power of two, which a double holds exactly, so the comparison
    // needs no tolerance.
    EXPECT_EQ(got.gain, c.want_gain);
    EXPECT_EQ(got.bits, c.bits);
    EXPECT_EQ(got.is_float, c.is_float);
    EXPECT_EQ(got.dithered, c.dithered);
  }
}

TEST(ExportPlan, DuplicatePaths) {
  TempFolder dir;
  Release release = release_with({"A1", "A2"});
  release.tracks[0].title = "Intro";
  release.tracks[1].title = "intro";
  // The report refers to tracks by index and holds no titles, so this one report serves each check
  // below while the release's titles change.
  auto rep = report_of({side("A", 1, {0, 1})});
  auto plan = plan_export(rep, release, options_for(dir / "out", "{title}.{ext}"), std::nullopt);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, ExportError::Kind::DuplicatePath);
  // The error carries the path of the later track in its own spelling, "intro" and not "Intro".
  EXPECT_EQ(plan.error().path, dir / "out" / "intro.flac");

  // Names some folding file system takes for one: exFAT joins capitals by its own table
  // (ΟΔΟΣ with οδοσ, which lower-casing gives as οδος), others by case folding.
  struct Case {
    const char* name;
    std::string first, second;
  };
  // No single rule joins all these pairs. Dotless i and i meet in capitals, where both are I; the
  // Kelvin sign is its own capital and meets k in lower case; the composed and the decomposed é
  // need normalization.
  const Case joined[] = {
      {"final sigma in capitals", "οδοσ", "ΟΔΟΣ"},
      {"long s", "s", "ſ"},
      {"micro sign", "µ", "μ"},
      {"Kelvin sign", "\u212a", "k"},
      {"dotless i", "ı", "i"},
      {"composed and not", "\u00e9", "e\u0301"},
  };
  for (const Case& c : joined) {
    SCOPED_TRACE(c.name);
    release.tracks[0].title = c.first;
    release.tracks[1].title = c.second;
    auto refused = plan_export(rep, release, options_for(dir / "out", "{title}.{ext}"), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ExportError::Kind::DuplicatePath);
    EXPECT_EQ(refused.error().path, dir / "out" / core::text_path(c.second + ".flac"));
  }
  release.tracks[0].title = "Intro";
  release.tracks[1].title = "intro";

  // A track named like the cover file can't be written beside it.
  release.tracks[1].title = "Folder";
  // The fixed .jpg ending turns the second track into Folder.jpg, which differs from the cover's
  // folder.jpg only in case.
  ExportOptions o = options_for(dir / "out", "{title}.jpg");
  o.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF}, false};
  auto with_cover = plan_export(rep, release, o, std::nullopt);
  ASSERT_FALSE(with_cover);
  EXPECT_EQ(with_cover.error().kind, ExportError::Kind::DuplicatePath);
  // The error gives the cover's spelling of the path, not the track's.
  EXPECT_EQ(with_cover.error().path, dir / "out" / "folder.jpg");
}

// A title can name a track like the hidden file of another, which a later run would take
// for an interrupted export's: the plan refuses it, naming the template and the name.
TEST(ExportPlan, ATrackNamedLikeAHiddenFileIsRefused) {
  TempFolder dir;
  Release release = release_with({"A1", "A2"});
  release.tracks[0].title = "Intro";
  // With the extension added this becomes ".Intro.flac.part.flac", exactly the temporary name of
  // the first track, "Intro.flac".
  release.tracks[1].title = ".Intro.flac.part";
  auto rep = report_of({side("A", 1, {0, 1})});
  auto plan = plan_export(rep, release, options_for(dir / "out", "{title}.{ext}"), std::nullopt);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, ExportError::Kind::HiddenName);
  EXPECT_EQ(plan.error().path, dir / "out" / ".Intro.flac.part.flac");
  EXPECT_EQ(plan.error().message(),
            "template '{title}.{ext}' can name a track '.Intro.flac.part.flac', which has the form of "
            "the hidden names an export keeps its unfinished files and old tracks under");
  // A leading dot alone is allowed: ".Intro.flac" lacks the ".part" that marks the hidden names.
  release.tracks[1].title = ".Intro";
  EXPECT_TRUE(plan_export(rep, release, options_for(dir / "out", "{title}.{ext}"), std::nullopt));
}

TEST(ExportPlan, CoverTargetsAndExistingFiles) {
  TempFolder dir;
  Release release = release_with({"A1", "B1", "B2"});
  auto rep = report_of({side("A", 1, {0}), side("B", 1, {1, 2})});
  // With {side} as a folder the plan spans two folders and needs a cover in each; side B has two
  // tracks but gets one cover.
  ExportOptions o = options_for(dir / "out", "{side}/{track} {title}.{ext}");
  o.cover = discogs::CoverArt{{0x89, 'P', 'N', 'G'}, true};
  auto plan = plan_export(rep, release, o, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cover_targets,
            (std::vector<stdfs::path>{dir / "out" / "A" / "folder.png", dir / "out" / "B" / "folder.png"}));

  stdfs::create_directories(dir / "out" / "B" / "03 Title B2.flac");  // a folder at a track's path
  stdfs::create_directories(dir / "out" / "A");
  track_files::write_bytes(dir / "out" / "A" / "folder.png", {1});
  // A dangling link, where the system lets this process make one.
  const bool linked = track_files::make_file_link("nowhere", dir / "out" / "A" / "01 Title A1.flac");
  // Declared outside the block so that the answer outlives the undo lists. Those must end before
  // the folder tree is removed below, because a folder still held open can block its removal on
  // Windows.
  std::expected<void, ExportError> refused;
  {
    detail::UndoLists undo;  // the run's, which lets its folders go as it ends
    refused = detail::refuse_existing(*plan, undo);
  }
  ASSERT_FALSE(refused);
  std::string want = "these files already exist (use --overwrite to replace them):\n";
  // A dangling link counts as an existing file, though a check that followed it would find nothing
  // there.
  if (linked) want += "  " + core::path_text(dir / "out" / "A" / "01 Title A1.flac") + "\n";
  // Tracks are listed first, in plan order, and covers after them, so the cover in A comes after
  // the track in B. Targets with nothing at their path, such as B's first track, are left out.
  want += "  " + core::path_text(dir / "out" / "B" / "03 Title B2.flac") + "\n"
          "  " + core::path_text(dir / "out" / "A" / "folder.png");
  EXPECT_EQ(refused.error().message(), want);
  stdfs::remove_all(dir / "out");
  // A fresh list, so nothing held or recorded by the refused check carries over; the same plan
  // passes once the files are gone.
  detail::UndoLists later;
  EXPECT_TRUE(detail::refuse_existing(*plan, later));
}

TEST(ExportSummaryLines, DescribeOutputsAndDitheredDepths) {
  AnalysisReport rep;
  rep.files.push_back({"/r/a.wav", int_info(16), {}, {}, 0.01, 0, 0});
  rep.files.push_back({"/r/b.wav", float_info(), {}, {}, 0.01, 0, 0});
  rep.files.push_back({"/r/c.wav", int_info(24, 96000, 1), {}, {}, 0.01, 0, 0});
  // The first argument is an index into the report's files, and the depth is that of the written
  // track, which may differ from the recording's.
  auto track = [](uint64_t rec, uint16_t bits, bool is_float, bool dithered) {
    WrittenTrack t;
    t.recording = rec;
    t.bits = bits;
    t.float_ = is_float;
    t.dithered = dithered;
    return t;
  };
  ExportSummary s;
  // Five tracks give four lines: the first two are alike and share one, and lines follow first
  // appearance. The source is named where the format changed, so the 24-bit mono recording written
  // at 24 bits has no such note.
  s.tracks = {track(0, 24, false, true), track(0, 24, false, true), track(1, 24, false, true),
              track(2, 24, false, false), track(0, 16, false, true)};
  EXPECT_EQ(describe_outputs(s, rep.files, true),
            (std::vector<std::string>{
                "FLAC 24-bit / 44.1 kHz stereo (from 16-bit)",
                "FLAC 24-bit / 96 kHz stereo (from WAV 32-bit float / 96 kHz stereo; FLAC has no float)",
                "FLAC 24-bit / 96 kHz mono", "FLAC 16-bit / 44.1 kHz stereo"}));
  // Each depth appears once and in ascending order, although the 24-bit tracks come first in the
  // summary.
  EXPECT_EQ(dithered_bit_depths(s), (std::vector<uint16_t>{16, 24}));

  ExportSummary unchanged;
  unchanged.tracks = {track(1, 32, true, false)};
  EXPECT_EQ(describe_outputs(unchanged, rep.files, false),
            (std::vector<std::string>{"WAV 32-bit float / 96 kHz stereo"}));
  EXPECT_TRUE(dithered_bit_depths(unchanged).empty());
}

}  // namespace
}  // namespace varnalo::core::export_

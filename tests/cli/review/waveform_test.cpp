// The waveform columns: levels from peaks and from the envelope, the column flags, and
// the braille cells with their colours.
#include "cli/review/waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/review_fixtures.h"

namespace varnalo::cli::review {
namespace {

namespace fixture = test::review;

using core::review::PeakPair;

// Builds just enough of an analysis for the column functions. The view is given in frames, gaps in
// seconds and levels by window, so the 1000 Hz rate keeps conversion simple: 2.0 s is frame 2000,
// and envelope entry 4 starts at frame 40.
core::AnalyzedFile recording(double peak, std::vector<float> levels = {}, std::vector<core::audio::Gap> gaps = {}) {
  core::AnalyzedFile f;
  f.path = "/music/a.wav";
  f.info.sample_rate = 1000;
  f.info.frames = 100000;
  f.peak = peak;
  f.levels = std::move(levels);
  f.window_secs = 0.01;  // 10 frames per envelope entry
  f.gaps = std::move(gaps);
  return f;
}

// The size check is an ASSERT, which returns from this helper on a mismatch, so the loop can't
// index past the shorter vector. The tolerance is there because the values come from logarithms
// and thirds held as floats.
void expect_values(const std::vector<ColumnValue>& got, const std::vector<ColumnValue>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].lower, want[i].lower, 1e-5);
    EXPECT_NEAR(got[i].upper, want[i].upper, 1e-5);
  }
}

// A half's length is 1 + dB / 60, with dB measured against the recording's peak and the result
// held between 0 and 1. With a peak of 1.0, a maximum of 0.1 is -20 dB and gives 2/3, a minimum of
// -0.01 is -40 dB and gives -1/3, and 0.001 is -60 dB and gives 0. With a peak of 0.5, a sample of
// 0.5 is already 0 dB and reaches the edge. The minimum feeds only the lower half and the maximum
// only the upper.
TEST(WaveColumns, FromPeaksOnADecibelScaleUpToTheLoudestSample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    double peak;
    std::vector<PeakPair> peaks;
    std::vector<ColumnValue> want;
  };
  const Case cases[] = {
      {"full scale recording: -40 and -20 dB take a third and two thirds",
       1.0,
       {{-1.0F, 1.0F}, {-0.01F, 0.1F}, {-0.001F, 0.001F}},
       {{-1.0F, 1.0F}, {-1.0F / 3, 2.0F / 3}, {0.0F, 0.0F}}},
      {"the recording's own peak reaches the edge and louder values are clamped",
       0.5,
       {{-0.5F, 0.5F}, {-1.0F, 1.0F}},
       {{-1.0F, 1.0F}, {-1.0F, 1.0F}}},
      {"a bar may be one-sided: no negative minimum, no positive maximum",
       1.0,
       {{0.2F, 0.1F}, {-0.1F, -0.05F}, {0.0F, 0.0F}},
       {{0.0F, 2.0F / 3}, {-2.0F / 3, 0.0F}, {0.0F, 0.0F}}},
      {"quieter than -60 dB sits on the centre line", 1.0, {{-1e-5F, 1e-9F}}, {{0.0F, 0.0F}}},
      {"digital silence: every column is flat", 0.0, {{-1.0F, 1.0F}, {-0.5F, 0.5F}}, {{0.0F, 0.0F}, {0.0F, 0.0F}}},
      {"a peak below 2^-150 counts as silence", 1e-46, {{-1.0F, 1.0F}}, {{0.0F, 0.0F}}},
      {"a peak that is not a number counts as silence", std::nan(""), {{-1.0F, 1.0F}}, {{0.0F, 0.0F}}},
      {"sample values that are not numbers give flat halves", 1.0, {{nan, nan}}, {{0.0F, 0.0F}}},
      {"one value per pair, whatever the column count", 1.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The column count of 7 matches no case's number of pairs, so the size check shows that the
    // pairs alone decide the length. An empty span still counts as peaks being present and gives
    // no columns; only nullopt turns to the envelope.
    const auto got = wave_columns(recording(c.peak), 0, 1000, 7, std::span<const PeakPair>(c.peaks));
    expect_values(got, c.want);
  }
}

// Envelope bars are symmetric, since a level has no sign. Their half length is (level + 60) / (top
// + 60), where top is the loudest level but at least -59 dB. With a top of 0 dB, -45 dB gives 15 /
// 60 = 0.25; with the top held at -59 dB, -59.5 dB gives 0.5 / 1 = 0.5.
TEST(WaveColumns, FromTheEnvelopeWhenThereAreNoPeaks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> levels;
    std::uint64_t first;
    std::uint64_t end;
    std::size_t columns;
    std::vector<ColumnValue> want;
  };
  // At 10 frames an entry, these cover frames 0 to 80. Split into three columns of about 26.7
  // frames, entry 2 (frames 20 to 30, 0 dB) straddles the first border, so both columns beside it
  // are full. The last column touches entries 5 to 7 and takes -15 dB, which is 0.75.
  const std::vector<float> eight = {-60.0F, -30.0F, 0.0F, -90.0F, nan, -45.0F, -15.0F, -30.0F};
  const Case cases[] = {
      {"one entry per column, scaled from -60 dB to the loudest level",
       eight, 0, 80, 8,
       {{0, 0}, {-0.5F, 0.5F}, {-1, 1}, {0, 0}, {0, 0}, {-0.25F, 0.25F}, {-0.75F, 0.75F}, {-0.5F, 0.5F}}},
      {"a column takes the loudest of the entries it touches, partial ones included",
       eight, 0, 80, 3,
       {{-1, 1}, {-1, 1}, {-0.75F, 0.75F}}},
      {"columns past the end of the envelope are flat",
       eight, 40, 160, 4,
       {{-0.75F, 0.75F}, {-0.5F, 0.5F}, {0, 0}, {0, 0}}},
      {"the top is at least -59 dB, so a silent recording stays flat",
       {-120.0F, -60.0F, -59.5F}, 0, 30, 3,
       {{0, 0}, {0, 0}, {-0.5F, 0.5F}}},
      {"levels that are not numbers do not set the top",
       {nan, -30.0F}, 0, 20, 2,
       {{0, 0}, {-1, 1}}},
      {"no envelope at all", {}, 0, 80, 2, {{0, 0}, {0, 0}}},
      {"an empty view covers no entry", eight, 30, 30, 2, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peak of 1.0 plays no part here: a lone valid level of -30 dB still fills its column,
    // because the scale comes from the levels themselves.
    expect_values(wave_columns(recording(1.0, c.levels), c.first, c.end, c.columns, std::nullopt), c.want);
  }
}

// The two bits follow different rules. With 8 cells a column is 1000 frames wide, so the pause
// from 2.0 to 4.0 s holds the middles 2500 and 3500, columns 2 and 3. For the side from 1000 to
// 6000, column 0 ends exactly at the start and column 6 begins exactly at the end, so both count
// as outside; a column that overlaps the side only in part is inside.
TEST(WaveColumnFlags, PausesByTheColumnMiddleAndTheSideByTheColumnEdges) {
  struct Case {
    const char* name;
    // Pauses are in seconds while the side's bounds below are in frames.
    std::vector<core::audio::Gap> gaps;
    std::uint64_t side_start;
    std::uint64_t side_end;
    std::size_t cells;
    std::vector<std::uint8_t> want;
  };
  // The view is frames 0 to 8000 at 1000 Hz.
  const Case cases[] = {
      {"a pause inside the side; columns touching the side's edges are outside",
       {{2.0, 4.0, 20.0F}}, 1000, 6000, 8,
       {kColumnOutsideSide, 0, kColumnInGap, kColumnInGap, 0, 0, kColumnOutsideSide, kColumnOutsideSide}},
      {"a middle on a pause's start is in it, on its end is not",
       {{3.0, 5.0, 20.0F}}, 0, 8000, 4,
       {0, kColumnInGap, 0, 0}},
      {"a pause outside the side sets both bits",
       {{0.0, 1.5, 20.0F}}, 2000, 8000, 4,
       {kColumnInGap | kColumnOutsideSide, 0, 0, 0}},
      {"no pauses, no cells", {}, 0, 8000, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SideState side;
    side.start = c.side_start;
    side.end = c.side_end;
    EXPECT_EQ(wave_column_flags(recording(1.0, {}, c.gaps), side, 0, 8000, c.cells), c.want);
  }
}

// A 5 s side, so the view (5.2 s with its margins) is short enough for peaks: frames 900
// to 6100 at 1000 Hz, 65 frames per cell column on an 80-cell screen.
struct CellsFixture {
  // Shared with the session, so a test can set the peaks to serve after construction and read the
  // request count afterwards. It must stay declared before the session: members are initialised in
  // declaration order, and the session is built from it.
  std::shared_ptr<fixture::Journal> journal = std::make_shared<fixture::Journal>();
  core::review::ReviewSession session;

  explicit CellsFixture(std::vector<core::audio::Gap> gaps = {}) : session(make(journal, std::move(gaps))) {}

  // Static because it runs while the session member is still being initialised.
  static core::review::ReviewSession make(const std::shared_ptr<fixture::Journal>& j,
                                          std::vector<core::audio::Gap> gaps) {
    fixture::FileSpec file;
    file.frames = 10000;
    file.gaps = std::move(gaps);
    fixture::FrameSideSpec side;
    side.start = 1000;
    side.end = 6000;
    side.tracks = fixture::numbered_tracks("A", 1, std::nullopt);
    return fixture::make_session(fixture::make_report({file}, {side}), j);
  }
};

// Two rows of four dots make eight dot rows, and the centre line is the pair in the middle: the
// bottom dots of the first row and the top dots of the second. Both belong to any bar, so an upper
// half bar still lights the top dots of the second row, and a lower one the bottom dots of the
// first.
TEST(FillWaveformCells, BarsBecomeBrailleDotsAcrossTheRows) {
  struct Case {
    const char* name;
    PeakPair peaks;  // for every column; the recording's peak is 0.5
    std::string row1;
    std::string row2;
  };
  const Case cases[] = {
      {"a silent column lights the two middle dot rows", {0.0F, 0.0F}, "⣀", "⠉"},
      {"a full-scale column fills every dot row", {-0.5F, 0.5F}, "⣿", "⣿"},
      {"an upper half bar reaches from the top to the middle", {0.0F, 0.5F}, "⣿", "⠉"},
      {"a lower half bar reaches from the middle to the bottom", {-0.5F, 0.0F}, "⣀", "⣿"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellsFixture fx;
    fx.journal->peak_pair = c.peaks;
    // One row more than the header and the two waveform rows, to show that nothing is drawn below
    // them.
    Frame frame(80, 4);
    fill_waveform_cells(frame, fx.session, 2);
    std::string want1;
    std::string want2;
    for (int i = 0; i < 80; ++i) {
      want1 += c.row1;
      want2 += c.row2;
    }
    EXPECT_EQ(frame.row_text(0), std::string(80, ' '));  // the header row is left alone
    EXPECT_EQ(frame.row_text(1), want1);
    EXPECT_EQ(frame.row_text(2), want2);
    EXPECT_EQ(frame.row_text(3), std::string(80, ' '));
    // Both rows are drawn from a single read of the peaks.
    EXPECT_EQ(fx.journal->peak_requests, 1);
  }
}

TEST(FillWaveformCells, LeftAndRightHalvesOfACellAreSeparateColumns) {
  // Alternate silent and full columns: the left half of each cell silent, the right full.
  CellsFixture fx;
  struct AlternatingPeaks final : core::review::PeakProvider {
    std::optional<std::vector<PeakPair>> load_peaks(std::size_t, std::uint64_t, std::uint64_t,
                                                    std::size_t columns) override {
      std::vector<PeakPair> out;
      // A cell takes two neighbouring columns, so even indices land in left halves and odd ones in
      // right halves.
      for (std::size_t i = 0; i < columns; ++i) out.push_back(i % 2 == 0 ? PeakPair{0, 0} : PeakPair{-0.5F, 0.5F});
      return out;
    }
  };
  // Has to replace the fixture's provider before the cells are filled, as that is when peaks are
  // loaded.
  fx.session.peaks = std::make_unique<AlternatingPeaks>();
  Frame frame(80, 2);
  fill_waveform_cells(frame, fx.session, 1);
  // One row: S = 3, the silent left column lights dot rows 1 and 2 (bits 2 and 4), the
  // full right column all four (8, 16, 32, 128): 0xBE.
  std::string want;
  for (int i = 0; i < 80; ++i) want += "⢾";
  EXPECT_EQ(frame.row_text(1), want);
}

// The foreground tells whether a column lies in the side and the background whether it lies in a
// pause. Columns 1 (frames 965 to 1030) and 78 (5970 to 6035) straddle the side's edges and keep
// the inside colour. Columns 31 and 48 have their middles at 2947.5 and 4052.5, just off the
// pause.
TEST(FillWaveformCells, ColoursMarkPausesAndAudioOutsideTheSide) {
  CellsFixture fx({{3.0, 4.0, 20.0F}});
  fx.journal->peak_pair = PeakPair{-0.5F, 0.5F};
  Frame frame(80, 3);
  fill_waveform_cells(frame, fx.session, 2);
  struct Case {
    int column;
    Color fg;
    Color bg;
  };
  // Column i covers frames 900 + 65 i to 965 + 65 i; the pause covers middles 3012.5 (32)
  // to 3987.5 (47); column 0 ends before the side's start, column 79 starts after its end.
  const Case cases[] = {
      {0, colors::kDarkGrey, colors::kDefault}, {1, colors::kBlue, colors::kDefault},
      {31, colors::kBlue, colors::kDefault},    {32, colors::kBlue, colors::kGrey236},
      {47, colors::kBlue, colors::kGrey236},    {48, colors::kBlue, colors::kDefault},
      {78, colors::kBlue, colors::kDefault},    {79, colors::kDarkGrey, colors::kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    for (int y = 1; y <= 2; ++y) {
      EXPECT_EQ(frame.at(c.column, y).style.fg, c.fg);
      EXPECT_EQ(frame.at(c.column, y).style.bg, c.bg);
    }
  }
}

TEST(FillWaveformCells, WideViewsDrawFromTheEnvelopeWithoutAskingForPeaks) {
  // A 100 s side: the view is wider than ten seconds, so no peaks are read.
  auto journal = std::make_shared<fixture::Journal>();
  fixture::FileSpec file;  // a flat -20 dB envelope
  fixture::FrameSideSpec side;
  side.tracks = fixture::numbered_tracks("A", 1, std::nullopt);
  auto session = fixture::make_session(fixture::make_report({file}, {side}), journal);
  // These peaks would fill the cells just as the envelope does, so the request count is what tells
  // the two sources apart.
  journal->peak_pair = PeakPair{-0.5F, 0.5F};
  Frame frame(80, 2);
  fill_waveform_cells(frame, session, 1);
  EXPECT_EQ(journal->peak_requests, 0);
  // -20 dB is the loudest level, so every column inside the envelope is full.
  EXPECT_EQ(frame.at(40, 1).text, "⣿");
}

}  // namespace
}  // namespace varnalo::cli::review

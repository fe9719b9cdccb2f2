// The choices the runners make from options, settings and defaults.
#include "cli/run_commands.h"

#include <gtest/gtest.h>

namespace varnalo::cli {
namespace {

// The three numbers are resolved independently of one another. In the last case the snap window
// comes from its option (20), the confidence from its setting (0.5) and the cut lead from the
// default (0.0).
TEST(AnalyzeOptions, EachNumberFromItsOptionElseItsSettingElseTheDefault) {
  struct Case {
    const char* name;
    RunArgs args;
    core::Config config;
    double snap_window, min_confidence, cut_lead;
    bool trim;
  };
  // An empty optional stands for an option that was not given, which differs from giving 0.
  auto args = [](std::optional<double> snap, std::optional<double> conf, std::optional<double> lead, bool no_trim) {
    RunArgs a;
    a.snap_window = snap;
    a.min_confidence = conf;
    a.cut_lead = lead;
    a.no_trim = no_trim;
    return a;
  };
  auto config = [](std::optional<double> snap, std::optional<double> conf, std::optional<double> lead) {
    core::Config c;
    c.snap_window_secs = snap;
    c.min_confidence = conf;
    c.cut_lead_secs = lead;
    return c;
  };
  const Case cases[] = {
      {"defaults", args({}, {}, {}, false), config({}, {}, {}), 10.0, 0.3, 0.0, true},
      {"settings", args({}, {}, {}, false), config(30, 0.5, 1.5), 30.0, 0.5, 1.5, true},
      {"options win", args(20, 0.9, 0.25, false), config(30, 0.5, 1.5), 20.0, 0.9, 0.25, true},
      {"each on its own", args(20, {}, {}, true), config({}, 0.5, {}), 20.0, 0.5, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::AnalyzeOptions o = analyze_options(c.args, c.config);
    // Exact comparison of doubles works because the chosen value is passed on without arithmetic.
    EXPECT_EQ(o.cut_settings.snap_window, c.snap_window);
    EXPECT_EQ(o.cut_settings.min_confidence, c.min_confidence);
    EXPECT_EQ(o.cut_settings.cut_lead, c.cut_lead);
    // The option is negative and the result positive, so no_trim set to true must give trim false.
    EXPECT_EQ(o.trim, c.trim);
  }
}

// The address is built from the release's id, not taken from its url field, which is why that
// field points elsewhere.
TEST(ReleaseSummary, TakesTheFirstLabelsCatnoAndThePageAddress) {
  core::Release r;
  r.discogs_id = 77;
  r.artist = "A";
  r.title = "T";
  r.url = "https://elsewhere/77";
  r.labels = {{"L", "CAT 1"}, {"M", "CAT 2"}};
  ReleaseSummary s = release_summary(r);
  EXPECT_EQ(s.catno, "CAT 1");
  EXPECT_EQ(s.url, "https://www.discogs.com/release/77");
  // Only the first label is consulted: when it has no number the result is empty, even though the
  // second has one. An empty label list gives the same result.
  r.labels = {{"L", std::nullopt}, {"M", "CAT 2"}};
  EXPECT_EQ(release_summary(r).catno, std::nullopt);
  r.labels.clear();
  EXPECT_EQ(release_summary(r).catno, std::nullopt);
}

}  // namespace
}  // namespace varnalo::cli

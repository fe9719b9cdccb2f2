// The JSON documents: the string form, each document's keys, layout and absent values;
// every document is also read back by an independent parser.
#include "cli/json_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/path_text.h"
#include "core/layout.h"

namespace varnalo::cli {
namespace {

using core::discogs::Candidate;
using core::discogs::MatchQuality;

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json_string("say \"hi\"\\ \t\n\r\b\f"), R"("say \"hi\"\\ \t\n\r\b\f")");
  EXPECT_EQ(json_string(std::string("\x1b\x01\x1f", 3)), R"("\u001b\u0001\u001f")");
  EXPECT_EQ(json_string("Café – «ok» /"), "\"Café – «ok» /\"");
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal, it
  // would end after "a" and the case would test nothing.
  EXPECT_EQ(json_string(std::string("a\0b", 3)), R"("a\u0000b")");
}

// The text that `write` gives.
std::string written(const JsonValueWriter& write) {
  // A new writer for each call, so the text holds just what `write` put there; `write` has to
  // close every object and array it opens.
  PrettyJsonWriter w;
  write(w);
  return w.text();
}

// Compares the whole text, so it pins the indentation, the key order, empty lists as [] on one
// line and the missing newline after the last brace. A key added to the release document has to be
// added here in its alphabetical place.
TEST(ReleaseToJson, EveryKeyInSortedOrderAndAbsentValuesAsNull) {
  core::Release r;
  r.discogs_id = 12;
  r.title = "LP \"1\"";
  r.artist = "Art";
  core::Track t;
  t.position = "A1";
  t.title = "One\tTwo";
  // The list takes its own copy of t, so the changes made to `timed` below leave the first track
  // without artist, duration or credits: it is the track that shows the nulls.
  r.tracks = {t};
  core::Track timed = t;
  timed.position = "A2";
  timed.title = "Three";
  timed.artist = "Guest";
  timed.duration = 185;
  timed.duration_source = core::DurationSource::musicbrainz;
  timed.credits = {{"Ann", "Mixed By", std::nullopt}};
  r.tracks.push_back(timed);
  r.labels = {{"Acme", std::nullopt}};
  // The values stand in the struct's order, width before height, while the document sorts them:
  // 600 comes out as "width" and the absent height as null.
  r.images = {{true, "https://i/x.jpg", 600, std::nullopt}};
  r.credits = {{"Bo", "Producer", "A1 to A2"}};

  // In the raw string a backslash is an ordinary character, so \" and \t here are the
  // two-character escapes expected in the output, not a quote and a tab.
  EXPECT_EQ(written([&](PrettyJsonWriter& w) { release_to_json(r, w); }),
            R"({
  "artist": "Art",
  "barcodes": [],
  "country": null,
  "credits": [
    {
      "name": "Bo",
      "role": "Producer",
      "tracks": "A1 to A2"
    }
  ],
  "discogs_id": 12,
  "formats": [],
  "genres": [],
  "images": [
    {
      "height": null,
      "primary": true,
      "uri": "https://i/x.jpg",
      "width": 600
    }
  ],
  "labels": [
    {
      "catno": null,
      "name": "Acme"
    }
  ],
  "master_id": null,
  "released": null,
  "styles": [],
  "title": "LP \"1\"",
  "tracks": [
    {
      "artist": null,
      "credits": [],
      "duration_secs": null,
      "duration_source": null,
      "position": "A1",
      "title": "One\tTwo"
    },
    {
      "artist": "Guest",
      "credits": [
        {
          "name": "Ann",
          "role": "Mixed By",
          "tracks": null
        }
      ],
      "duration_secs": 185,
      "duration_source": "musicbrainz",
      "position": "A2",
      "title": "Three"
    }
  ],
  "url": null,
  "year": null
})");
}

TEST(LayoutToJson, DiscsSidesAndSlots) {
  core::Release r;
  core::Track a;
  a.position = "A1";
  a.title = "x";
  a.duration = 10;
  a.duration_source = core::DurationSource::discogs;
  core::Track b = a;
  b.position = "B1";
  // Side B's only track now has no duration, so the side's expected duration must be null, not 0.
  b.duration.reset();
  b.duration_source.reset();
  r.tracks = {a, b};
  const core::Layout layout = core::build_layout(r);
  const nlohmann::json parsed = nlohmann::json::parse(written([&](PrettyJsonWriter& w) { layout_to_json(layout, w); }));
  // Both sides are parsed before they are compared, so key order and spacing don't count here.
  // track_index counts from 0 through the release's tracks; track_number counts from 1 and runs on
  // across sides, so B1 is number 2 and doesn't start again at 1.
  EXPECT_EQ(parsed, nlohmann::json::parse(R"({"discs": [{"number": 1, "sides": [
      {"expected_duration_secs": 10, "name": "A", "tracks": [{"disc_number": 1, "track_index": 0, "track_number": 1}]},
      {"expected_duration_secs": null, "name": "B", "tracks": [{"disc_number": 1, "track_index": 1, "track_number": 2}]}
    ]}], "sided": true})"));
}

TEST(CandidatesToJson, MatchObjectsNameTheirKindBesideTheirFields) {
  Candidate c;
  c.id = 5;
  c.url = "https://www.discogs.com/release/5";
  c.title = "A – B";
  c.format = "Vinyl, LP";
  // Four copies, one for each form of "match": the first keeps none, the second is scored, the
  // third counts sides, and the fourth has a score that is not a number.
  std::vector<Candidate> list = {c, c, c, c};
  list[1].match = MatchQuality::scored(1.25);
  list[1].year = 1990;
  list[1].country = "US";
  list[1].label = "Acme X1";
  list[2].match = MatchQuality::side_count(4, 2);
  // JSON has no NaN, so the score must come out as null while the match object itself stays.
  list[3].match = MatchQuality::scored(std::nan(""));
  const std::string text = written([&](PrettyJsonWriter& w) { candidates_to_json(list, w); });
  // These searches run on the raw text because the parsed comparison below can't see key order or
  // indentation.
  EXPECT_NE(text.find("    \"match\": null,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"match\": {\n      \"kind\": \"scored\",\n      \"secs_per_side\": 1.25\n    }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"match\": {\n      \"files\": 2,\n      \"kind\": \"side_count\",\n      \"sides\": 4\n    }"),
            std::string::npos)
      << text;
  // Only the fourth candidate can give this text: the first has no match object and the third has
  // no such key.
  EXPECT_NE(text.find("\"secs_per_side\": null"), std::string::npos) << text;

  const nlohmann::json parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), 4U);
  EXPECT_EQ(parsed[1], nlohmann::json::parse(R"({"country": "US", "format": "Vinyl, LP", "id": 5,
      "label": "Acme X1", "match": {"kind": "scored", "secs_per_side": 1.25}, "title": "A – B",
      "url": "https://www.discogs.com/release/5", "year": 1990})"));
}

core::AnalysisReport small_report() {
  core::AnalysisReport report;
  core::AnalyzedFile f;
  f.path = "/rec/side a.aif";
  f.info.container = core::audio::Container::Aiff;
  f.info.sample_rate = 48000;
  f.info.channels = 2;
  f.info.bits_per_sample = 32;
  f.info.format = core::audio::SampleFormat::Float;
  f.info.frames = 480000;
  report.files = {f};
  core::SideReport s;
  s.side = "A";
  s.disc = 1;
  s.start = 1.25;
  s.end = 120.0;
  s.start_frame = 60000;
  s.end_frame = 5760000;
  s.expected_duration = 118.0;
  s.length_diff = 0.75;
  s.start_flagged = true;
  core::TrackReport t;
  t.track_index = 0;
  t.position = "A1";
  t.title = "One";
  t.start = 1.25;
  t.end = 120.0;
  t.start_frame = 60000;
  t.end_frame = 5760000;
  t.confidence = 1.0;
  s.tracks = {t};
  report.sides = {s};
  report.missing_sides = 1;
  return report;
}

// Unlike the release and candidate documents, this one is not sorted: keys appear in the order
// they are written, so moving a write call changes the output.
TEST(AnalyzeJson, FixedKeyOrderAsStreamed) {
  PrettyJsonWriter w;
  w.begin_object();
  w.key("attribution");
  w.string(kAttribution);
  w.key("release");
  write_release_summary_json({3, "Art", "LP", 1999, std::nullopt, std::nullopt, "https://www.discogs.com/release/3"},
                             w);
  // The report adds its keys, from "files" to "missing_sides", to the object that is already open;
  // the caller opens and closes it and may put its own keys first.
  ASSERT_TRUE(write_report_json(small_report(), w).has_value());
  w.end_object();
  // Whole numbers of seconds keep their decimal point (120.0, 1.0), while frames and counts are
  // written without one.
  EXPECT_EQ(w.text(), R"({
  "attribution": "Data provided by Discogs.",
  "release": {
    "id": 3,
    "artist": "Art",
    "title": "LP",
    "year": 1999,
    "country": null,
    "catno": null,
    "url": "https://www.discogs.com/release/3"
  },
  "files": [
    {
      "path": "/rec/side a.aif",
      "info": {
        "container": "aiff",
        "sample_rate": 48000,
        "channels": 2,
        "bits_per_sample": 32,
        "format": "float",
        "frames": 480000
      }
    }
  ],
  "sides": [
    {
      "side": "A",
      "disc": 1,
      "file_index": 0,
      "start": 1.25,
      "end": 120.0,
      "start_frame": 60000,
      "end_frame": 5760000,
      "expected_duration": 118.0,
      "length_diff": 0.75,
      "mapping_flagged": false,
      "start_flagged": true,
      "tracks": [
        {
          "track_index": 0,
          "position": "A1",
          "title": "One",
          "start": 1.25,
          "end": 120.0,
          "start_frame": 60000,
          "end_frame": 5760000,
          "expected_length": null,
          "confidence": 1.0,
          "flagged": false
        }
      ],
      "hidden": null
    }
  ],
  "warnings": [],
  "missing_sides": 1
})");
  EXPECT_TRUE(nlohmann::json::accept(w.text()));
}

TEST(AnalyzeJson, HiddenAudioAndWarnings) {
  core::AnalysisReport report = small_report();
  // The frames again follow from 48000 Hz: 121.0 s is 5808000 and 130.5 s is 6264000. The last
  // value is the quiet flag.
  report.sides[0].hidden = core::HiddenAudio{121.0, 130.5, 5808000, 6264000, true};
  report.warnings = {"one", "two \"quoted\""};
  PrettyJsonWriter w;
  w.begin_object();
  ASSERT_TRUE(write_report_json(report, w).has_value());
  w.end_object();
  const nlohmann::json parsed = nlohmann::json::parse(w.text());
  EXPECT_EQ(parsed["sides"][0]["hidden"],
            nlohmann::json::parse(R"({"start": 121.0, "end": 130.5, "start_frame": 5808000,
                                      "end_frame": 6264000, "quiet": true})"));
  EXPECT_EQ(parsed["warnings"], nlohmann::json::parse(R"(["one", "two \"quoted\""])"));
}

TEST(AnalyzeJson, APathThatIsNotUtf8StopsTheDocument) {
  core::AnalysisReport report = small_report();
  // Not UTF-8 on any platform: on Windows the lone surrogate these bytes stand for.
  report.files[0].path = core::text_path("/rec/bad\xED\xA0\x80.wav");
  PrettyJsonWriter w;
  w.begin_object();
  // The local name hides the written() helper in this test. The object opened above is never
  // closed, as the document is given up at the first failure.
  const auto written = write_report_json(report, w);
  // ASSERT, not EXPECT: the next line reads the error, which exists only when there is no value.
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace varnalo::cli

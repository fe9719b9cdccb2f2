// Reading the Discogs release document: which keys must be there, which types are taken.
#include "core/raw_release.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/data_files.h"

namespace varnalo::core {
namespace {

// Comparing whole records checks the defaults of the other fields without listing them, so the
// test need not name each one.
TEST(RawRelease, DocumentWithOnlyAnIdHasEmptyDefaults) {
  const auto raw = parse_raw_release(R"({"id": 1})");
  ASSERT_TRUE(raw) << raw.error().message();
  RawRelease want;
  want.id = 1;
  EXPECT_EQ(*raw, want);
}

struct DocCase {
  const char* name;
  std::string doc;
  // A prefix is enough, so an entry can leave out the expected type or the line and column that
  // end a message.
  const char* error;  // nullptr: accepted; else the start of the message
};

// Missing and null are different things here: a label may lack catno but may not hold null there,
// while year, width, qty and text take null. Numbers must be written as integers, so 1.0 is
// refused for id, and 4294967296 is one more than 32 bits can hold. A repeated key is an error
// when the record names it, even with equal values, and is ignored otherwise.
TEST(RawRelease, AcceptsAndRefusesByTheRecordRules) {
  // In the array form the values stand for the fields by position. Three of the 16 are enough, as
  // the rest take their defaults, but an empty array fails because id is required, and a 17th
  // element is one too many. An identifier needs both of its values, so a list of one is refused.
  const DocCase cases[] = {
      {"id as a string", R"({"id": "1"})", "invalid type: found string \"1\", expected an unsigned 64-bit integer"},
      {"negative id", R"({"id": -1})", "invalid value: found integer `-1`"},
      {"fractional id", R"({"id": 1.0})", "invalid value: found floating point `1.0`"},
      {"no id", R"({"title": "x"})", "missing field `id`"},
      {"null id", R"({"id": null})", "invalid type: found null"},
      {"year null", R"({"id": 1, "year": null})", nullptr},
      {"year 0", R"({"id": 1, "year": 0})", nullptr},
      {"year as a string", R"({"id": 1, "year": "1975"})", "invalid type: found string \"1975\""},
      {"year as a float", R"({"id": 1, "year": 1975.0})", "invalid value"},
      {"year past 32 bits", R"({"id": 1, "year": 4294967296})", "invalid value"},
      {"labels null", R"({"id": 1, "labels": null})", "invalid type: found null, expected a sequence"},
      {"labels empty", R"({"id": 1, "labels": []})", nullptr},
      {"genres holding null", R"({"id": 1, "genres": ["Rock", null]})", "invalid type: found null, expected a string"},
      {"catno null", R"({"id": 1, "labels": [{"name": "L", "catno": null}]})", "invalid type: found null"},
      {"catno missing", R"({"id": 1, "labels": [{"name": "L"}]})", nullptr},
      {"label without name", R"({"id": 1, "labels": [{"catno": "C"}]})", "missing field `name`"},
      {"two titles", R"({"id": 1, "title": "a", "title": "b"})", "duplicate field `title`"},
      {"two ids", R"({"id": 1, "id": 1})", "duplicate field `id`"},
      {"repeated unknown keys", R"({"id": 1, "notes": 1, "notes": {"a": [null]}, "status": "Accepted"})", nullptr},
      {"identifier without value", R"({"id": 1, "identifiers": [{"type": "Barcode"}]})", "missing field `value`"},
      {"identifier without type", R"({"id": 1, "identifiers": [{"value": "1"}]})", "missing field `type`"},
      {"image without uri", R"({"id": 1, "images": [{"type": "primary"}]})", nullptr},
      {"image without type", R"({"id": 1, "images": [{"uri": "u"}]})", "missing field `type`"},
      {"image width null", R"({"id": 1, "images": [{"type": "t", "width": null}]})", nullptr},
      {"image width negative", R"({"id": 1, "images": [{"type": "t", "width": -600}]})", "invalid value"},
      {"empty tracklist entry", R"({"id": 1, "tracklist": [{}]})", nullptr},
      {"artist without name", R"({"id": 1, "artists": [{"anv": "x"}]})", "missing field `name`"},
      {"duplicate inside a sub-track", R"({"id": 1, "tracklist": [{"sub_tracks": [{"title": "a", "title": "b"}]}]})",
       "duplicate field `title`"},
      {"format without name", R"({"id": 1, "formats": [{"qty": "2"}]})", "missing field `name`"},
      {"qty as a number", R"({"id": 1, "formats": [{"name": "Vinyl", "qty": 2}]})", "invalid type"},
      {"qty null", R"({"id": 1, "formats": [{"name": "Vinyl", "qty": null, "text": null}]})", nullptr},
      {"released as a number", R"({"id": 1, "released": 1994})", "invalid type"},
      {"trailing text", R"({"id": 1} {})", "trailing characters"},
      {"trailing white space", "{\"id\": 1}\r\n\t ", nullptr},
      {"array form", R"([1, "T", 1990])", nullptr},
      {"array form, empty", "[]", "invalid length 0, expected struct RawRelease with 16 elements"},
      {"array form, too long",
       R"([1, "", null, null, null, null, null, [], [], [], [], [], [], [], [], [], 0])",
       "invalid length 17, expected struct RawRelease with 16 elements"},
      {"label in array form", R"({"id": 1, "labels": [["L", "C"]]})", nullptr},
      {"identifier in array form missing its value", R"({"id": 1, "identifiers": [["Barcode"]]})",
       "invalid length 1, expected struct RawIdentifier with 2 elements"},
      {"not an object", R"("release")", "invalid type: found string \"release\", expected struct RawRelease"},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto raw = parse_raw_release(c.doc);
    if (c.error == nullptr) {
      // The message is streamed when the check fails, which is when raw holds an error to read.
      EXPECT_TRUE(raw) << raw.error().message();
    } else {
      // ASSERT leaves the test here if the document was accepted, since the next line needs an
      // error to read; the remaining cases are then not run.
      ASSERT_FALSE(raw);
      EXPECT_TRUE(raw.error().message().starts_with(c.error)) << raw.error().message();
    }
  }
}

TEST(RawRelease, ReadsValuesAsGiven) {
  // Objects and arrays are mixed within one document, down to an extraartists entry inside a
  // sub-track, so both forms have to work at depth and side by side in one list.
  const auto raw = parse_raw_release(R"json({
    "id": 18446744073709551615, "year": 0, "master_id": null, "released": " ", "country": "",
    "labels": [{"name": "L (2)"}, ["M", " C "]],
    "formats": [{"name": "Vinyl", "qty": "2", "descriptions": ["LP", ""], "text": " Gatefold "}],
    "images": [{"type": "secondary", "uri": "u", "width": 0}],
    "tracklist": [{"position": "A", "type_": "index", "sub_tracks": [{"position": "A1", "type_": "track",
                   "artists": [{"name": "X", "join": "&"}], "extraartists": [["Y", "", "", "Mix", "A1"]]}]}]
  })json");
  ASSERT_TRUE(raw) << raw.error().message();
  // The largest 64-bit value, 2^64 - 1. Reading it through a double would round it, so this also
  // shows that the digits are kept exactly.
  EXPECT_EQ(raw->id, 18446744073709551615u);
  // Year 0 stays a value, while the null master_id below becomes no value.
  EXPECT_EQ(raw->year, 0u);
  EXPECT_FALSE(raw->master_id);
  // Blank text is kept as it came; nothing is trimmed at this stage, as the spaces around the
  // catno and the format text below show too.
  EXPECT_EQ(raw->released, " ");
  EXPECT_EQ(raw->country, "");
  // The first label has no catno and gets an empty string; the second is in array form, name
  // first.
  EXPECT_EQ(raw->labels, (std::vector<RawLabel>{{"L (2)", ""}, {"M", " C "}}));
  ASSERT_EQ(raw->formats.size(), 1u);
  EXPECT_EQ(raw->formats[0], (RawFormat{"Vinyl", "2", {"LP", ""}, " Gatefold "}));
  // A width of 0 is kept as given, while the height that the document leaves out is nullopt.
  EXPECT_EQ(raw->images, (std::vector<RawImage>{{"secondary", "u", 0u, std::nullopt}}));
  ASSERT_EQ(raw->tracklist.size(), 1u);
  ASSERT_EQ(raw->tracklist[0].sub_tracks.size(), 1u);
  const RawTrack& sub = raw->tracklist[0].sub_tracks[0];
  EXPECT_EQ(sub.artists, (std::vector<RawArtist>{{"X", "", "&", "", ""}}));
  // The five values of the array form land in the order of the record's fields; in the object form
  // above, join reaches the third place by its key.
  EXPECT_EQ(sub.extraartists, (std::vector<RawArtist>{{"Y", "", "", "Mix", "A1"}}));
}

// Keys of the release object that the record does not name are skipped whatever they hold;
// in a field it reads, a lone surrogate is U+FFFD and a number out of range a bad value.
TEST(RawRelease, SkipsUnknownKeysWhateverTheirValues) {
  // U+FFFD in UTF-8, three bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  // The unknown values are ones that would fail in a field that is read: lone surrogates, numbers
  // beyond any double and an integer of over 100000 digits. That last one sits inside a track, so
  // skipping has to work below the release object as well.
  const auto raw = parse_raw_release(R"json({
    "id": 9, "title": "A\ud800B", "notes": "\udc00", "community": {"rating": {"average": 1e999999}},
    "k\ud800": "v\udc00", "lowest_price": -1e999999,
    "tracklist": [{"title": "\ud83c\udfb5\udfb5", "duration": "4:05", "extra": 1)json" +
                                     std::string(100000, '9') + R"json(}]
  })json");
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->id, 9u);
  EXPECT_EQ(raw->title, "A" + fffd + "B");
  ASSERT_EQ(raw->tracklist.size(), 1u);
  // The first two escapes form a surrogate pair and give one four-byte character; the third has no
  // partner left and becomes U+FFFD.
  EXPECT_EQ(raw->tracklist[0].title, "\xF0\x9F\x8E\xB5" + fffd);
  EXPECT_EQ(raw->tracklist[0].duration, "4:05");

  struct Case {
    const char* name;
    std::string doc;
    std::string want;  // the message
  };
  // The column is that of the number's last character: 18 characters come before 1e999999, whose
  // eight end at 26, and seven come before the 100000 digits, which end at 100007. A long number
  // is quoted by its first 40 digits and an ellipsis, which keeps the message short.
  const Case cases[] = {
      {"a year past any double", R"({"id": 1, "year": 1e999999})",
       "invalid value: found floating point `1e999999`, expected an unsigned 32-bit integer at line 1 column 26"},
      {"an id of 100000 digits", "{\"id\": " + std::string(100000, '9') + "}",
       "invalid value: found integer `" + std::string(40, '9') +
           "…`, expected an unsigned 64-bit integer at line 1 column 100007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bad = parse_raw_release(c.doc);
    ASSERT_FALSE(bad);
    // Compared in full, unlike the table of record rules, because the position and the shortening
    // are what is tested.
    EXPECT_EQ(bad.error().message(), c.want);
  }
}

// Each level of sub_tracks costs two levels of nesting (the list and the entry).
std::string nested_sub_tracks(int levels) {
  // With levels = 1 the result is {"id": 1, "tracklist": [{"sub_tracks": [{"type_": "track"}]}]}.
  // Each opened level needs its own "]}" and the last one closes the tracklist and the release, so
  // the depth is 2 * levels + 3.
  std::string doc = R"({"id": 1, "tracklist": [)";
  for (int i = 0; i < levels; ++i) doc += R"({"sub_tracks": [)";
  doc += R"({"type_": "track"})";
  for (int i = 0; i < levels; ++i) doc += "]}";
  return doc + "]}";
}

TEST(RawRelease, NestingIsLimitedTo127Levels) {
  // Outer object and tracklist: 2 levels; each sub-track level 2 more; the innermost entry 1.
  EXPECT_TRUE(parse_raw_release(nested_sub_tracks(61)));  // 2 + 122 + 1 = 125
  // Exactly at the limit. The depth grows in twos and is odd, so 128 cannot be built this way and
  // the next step is 129.
  EXPECT_TRUE(parse_raw_release(nested_sub_tracks(62)));  // 127
  const auto deep = parse_raw_release(nested_sub_tracks(63));  // 129
  ASSERT_FALSE(deep);
  // The kind is checked so that a refusal for another reason, such as a slip in the built text,
  // does not pass.
  EXPECT_EQ(deep.error().kind, JsonError::Kind::TooDeep);
}

TEST(RawRelease, ReadsTheRealDocuments) {
  // The counts below belong to this stored document and must change with it if it is replaced.
  const auto compilation = parse_raw_release(test::read_data("discogs/release-5967.json"));
  ASSERT_TRUE(compilation) << compilation.error().message();
  EXPECT_EQ(compilation->id, 5967u);
  EXPECT_EQ(compilation->year, 2000u);
  // Here master_id holds a value, the counterpart to the null one in ReadsValuesAsGiven.
  EXPECT_EQ(compilation->master_id, 46411u);
  EXPECT_EQ(compilation->tracklist.size(), 10u);
  EXPECT_EQ(compilation->images.size(), 18u);
  EXPECT_EQ(compilation->identifiers.size(), 11u);
  EXPECT_EQ(compilation->tracklist[8].extraartists.size(), 7u);

  const auto single = parse_raw_release(test::read_data("discogs/release-1080.json"));
  ASSERT_TRUE(single) << single.error().message();
  EXPECT_EQ(single->id, 1080u);
  // ASSERT, because the next line indexes the list.
  ASSERT_EQ(single->artists.size(), 1u);
  EXPECT_EQ(single->artists[0].anv, "Liftin Spirits");
  EXPECT_TRUE(single->extraartists.empty());
  EXPECT_EQ(single->formats[0].text, "Stamped");
}

}  // namespace
}  // namespace varnalo::core

// Building the release model: text cleaning, labels, barcodes, images, credits, tracks.
#include "core/release.h"

#include <string>

#include <gtest/gtest.h>

#include "core/release_ref.h"
#include "tests/support/data_files.h"

namespace varnalo::core {
namespace {

// Fills the last two fields, the role and the track list that credit_from_raw reads, with empty
// texts, since joining artist names doesn't need them.
RawArtist artist(std::string name, std::string anv = "", std::string join = "") {
  return RawArtist{std::move(name), std::move(anv), std::move(join), "", ""};
}

// Compares whole records, so a field that starts to get a value from a bare id fails here even if
// no other test looks at it.
TEST(ReleaseFromRaw, RecordWithOnlyAnId) {
  RawRelease raw;
  raw.id = 77;
  const Release r = release_from_raw(raw);
  // Everything but the id and the address stays at its default.
  Release want;
  want.discogs_id = 77;
  want.url = release_page_url(77);
  EXPECT_EQ(r, want);
}

TEST(ReleaseFromRaw, ZeroAndEmptyValuesAreAbsent) {
  RawRelease raw;
  raw.id = 1;
  raw.year = 0;
  raw.master_id = 0;
  // A single space, not an empty text: only a truly empty value counts as absent, so this one must
  // come through unchanged.
  raw.released = " ";
  raw.country = "";
  raw.uri = "";
  // Padded, empty and repeated entries on purpose. The check at the end expects the list back
  // exactly as given, with no trimming, dropping or merging.
  raw.genres = {" Rock ", "", " Rock "};
  const Release r = release_from_raw(raw);
  EXPECT_FALSE(r.year);
  EXPECT_FALSE(r.master_id);
  EXPECT_EQ(r.released, " ");
  EXPECT_FALSE(r.country);
  // An empty uri falls back to the address built from the id.
  EXPECT_EQ(r.url, "https://www.discogs.com/release/1");
  EXPECT_EQ(r.genres, raw.genres);
}

// The name is cleaned first and compared afterwards, so "Various (2)" and an artist credited as
// "Various" both become "Various Artists". The comparison is case-sensitive, and "Various & Foo"
// is left alone.
TEST(ReleaseFromRaw, VariousBecomesVariousArtistsOnlyForTheRelease) {
  const struct {
    const char* name;
    std::vector<RawArtist> artists;
    const char* want;
  } cases[] = {
      {"Various", {artist("Various")}, "Various Artists"},
      {"suffix removed first", {artist("Various (2)")}, "Various Artists"},
      {"credited as Various", {artist("V.A.", "Various")}, "Various Artists"},
      {"lower case", {artist("various")}, "various"},
      {"with others", {artist("Various", "", "&"), artist("Foo")}, "Various & Foo"},
      {"none", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawRelease raw;
    raw.id = 1;
    raw.artists = c.artists;
    // The track gets the same artists as the release, so one row checks both: the release's artist
    // may be renamed while the track's must stay as join_artist_credits wrote it.
    raw.tracklist = {RawTrack{"A1", "track", "T", "", c.artists, {}, {}}};
    const Release r = release_from_raw(raw);
    EXPECT_EQ(r.artist, c.want);
    const std::string track_artist = join_artist_credits(c.artists);
    // An empty join means the track has no artist of its own, which is nullopt and not an empty
    // text. The release's artist, in contrast, is a plain empty text in that case.
    EXPECT_EQ(r.tracks.at(0).artist, track_artist.empty() ? std::nullopt : std::optional(track_artist));
  }
}

// Follows one record through the whole conversion. The expected lists are compared as a whole, so
// their order and length count too.
TEST(ReleaseFromRaw, HandMadeReleaseWithHeadingsIndexEntriesAndCredits) {
  const Release r = test::data_release("release-index-tracks.json");
  EXPECT_EQ(r.discogs_id, 42u);
  EXPECT_EQ(r.title, "Suite Things");
  EXPECT_EQ(r.artist, "Foo & The Bar");
  EXPECT_EQ(r.year, 1975u);
  EXPECT_FALSE(r.master_id);
  EXPECT_EQ(r.released, " ");
  EXPECT_FALSE(r.country);
  EXPECT_EQ(r.url, "https://www.discogs.com/release/42");

  EXPECT_EQ(r.labels, (std::vector<Label>{{"Foo Records", "ABC 1"}, {"Foo", std::nullopt}, {"Foo", "None"}}));
  EXPECT_EQ(r.barcodes, (std::vector<std::string>{"12345"}));
  EXPECT_EQ(r.formats, (std::vector<std::string>{"2\u00d7Vinyl, LP, Album, Gatefold"}));
  // Both primary images come before the others. A size of 0 stays 0 here, unlike a year or master
  // id of 0, and is distinct from a size that isn't given.
  EXPECT_EQ(r.images, (std::vector<Image>{{true, "https://img.example/p1.jpg", 0u, 600u},
                                          {true, "https://img.example/p2.jpg", std::nullopt, std::nullopt},
                                          {false, "https://img.example/s1.jpg", std::nullopt, std::nullopt},
                                          {false, "https://img.example/s2.jpg", std::nullopt, std::nullopt}}));
  EXPECT_EQ(r.credits, (std::vector<Credit>{{"Prod", "Producer", std::nullopt},
                                            {"E.", "Engineer", "A1 to A3, B1"},
                                            {"Mixer", "Mixed By", "a2a to A2B"}}));

  // The heading, the index entries and the entry without a type give no track; the index
  // entry's title, duration and credits are not used, its artists are inherited.
  const std::vector<Track> want = {
      {"A1", "Opening", std::nullopt, 185u, DurationSource::discogs, {}},
      {"A2a", "Part One", "Suite Band, Choir", 240u, DurationSource::discogs, {}},
      {"A2b", "Part Two", "Guest", std::nullopt, std::nullopt, {{"Soloist", "Guitar", std::nullopt}}},
      {"B1", "Closer", "Various", std::nullopt, std::nullopt, {}},
  };
  // The duration source is set exactly where a duration is: A1 and A2a have both, A2b and B1
  // neither. "Various" on B1 stays as it is, because the renaming applies to the release only.
  EXPECT_EQ(r.tracks, want);
}

// flatten_tracks takes an entry, the artists inherited so far and the list to append to. It goes
// down through index entries and hands their artists on until an entry brings its own.
TEST(ReleaseFromRaw, SubTracksInheritFromTheNearestEntryWithArtists) {
  // The inner index entry has no artists, so A1 has to look past it to the outer one, two levels
  // up.
  RawTrack inner{"", "index", "", "", {}, {}, {RawTrack{"A1", "track", "Deep", "", {}, {}, {}}}};
  RawTrack outer{"", "index", "", "", {artist("Outer")}, {}, {inner}};
  // Here the track has artists itself, and they win over its parent's. Its empty title doesn't
  // stop it from being listed.
  RawTrack own{"", "index", "", "", {artist("Parent")}, {}, {RawTrack{"A2", "track", "", "", {artist("Own")}, {}, {}}}};
  std::vector<Track> out;
  flatten_tracks(outer, {}, out);
  flatten_tracks(own, {}, out);
  flatten_tracks(RawTrack{"A3", "Track", "", "", {}, {}, {}}, {}, out);  // type is case-sensitive
  // Three calls but two tracks: the entry of type "Track" added nothing. The assertion also guards
  // the indexing below.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].artist, "Outer");
  EXPECT_EQ(out[1].artist, "Own");
}

TEST(ReleaseFromRaw, TheCompilationFixture) {
  const Release r = test::data_release("discogs/release-5967.json");
  EXPECT_EQ(r.discogs_id, 5967u);
  EXPECT_EQ(r.master_id, 46411u);
  EXPECT_EQ(r.title, "Rollcage Stage II The Soundtrack");
  EXPECT_EQ(r.artist, "Various Artists");
  EXPECT_EQ(r.year, 2000u);
  EXPECT_EQ(r.released, "2000-03-27");
  EXPECT_EQ(r.country, "UK");
  EXPECT_EQ(r.url, "https://www.discogs.com/release/5967-Various-Rollcage-Stage-II-The-Soundtrack");
  // The same label twice with differently written catalogue numbers stays two entries; labels are
  // merged only if at all alike in both parts.
  EXPECT_EQ(r.labels, (std::vector<Label>{{"Moving Shadow", "ASHADOW 23 LP"}, {"Moving Shadow", "ASHADOW23LP"}}));
  EXPECT_EQ(r.formats, (std::vector<std::string>{"4\u00d7Vinyl, 12\", 33 \u2153 RPM, Compilation"}));
  EXPECT_EQ(r.genres, (std::vector<std::string>{"Electronic", "Stage & Screen"}));
  EXPECT_EQ(r.styles, (std::vector<std::string>{"Drum n Bass", "Video Game Music"}));
  EXPECT_EQ(r.barcodes, (std::vector<std::string>{"656360902319"}));
  // Checked with ASSERT because the lines below index into the list.
  ASSERT_EQ(r.images.size(), 18u);
  EXPECT_TRUE(r.images[0].primary);
  EXPECT_EQ(r.images[0].width, 600u);
  EXPECT_EQ(r.images[0].height, 598u);
  EXPECT_FALSE(r.images[1].primary);
  EXPECT_EQ(r.credits, (std::vector<Credit>{{"Process Studios", "Artwork", std::nullopt},
                                            {"Simon", "Lacquer Cut By", std::nullopt},
                                            {"mA.", "Plated By", std::nullopt}}));

  // The two lists below hold ten values each and are indexed by the track number, so another track
  // count must end the test before the loop reads past them.
  ASSERT_EQ(r.tracks.size(), 10u);
  const std::vector<std::string> positions = {"A", "B", "C", "D", "E", "F", "G1", "G2", "H1", "H2"};
  // Whole seconds, as parse_duration gives them: 319 is 5:19.
  const std::vector<std::uint64_t> durations = {319, 403, 478, 408, 480, 451, 326, 395, 339, 333};
  for (std::size_t i = 0; i < r.tracks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.tracks[i].position, positions[i]);
    EXPECT_EQ(r.tracks[i].duration, durations[i]);
    // A track that has a duration from the record must also name where it came from.
    EXPECT_EQ(r.tracks[i].duration_source, DurationSource::discogs);
  }
  EXPECT_EQ(r.tracks[0].title, "Deadline");
  EXPECT_EQ(r.tracks[0].artist, "Technical Itch");
  EXPECT_EQ(r.tracks[1].artist, "Dom & Roland");
  ASSERT_EQ(r.tracks[3].credits.size(), 3u);
  // Several roles of one person stay together in one text, commas included, and are not split into
  // separate credits.
  EXPECT_EQ(r.tracks[3].credits[0], (Credit{"B. Newitt", "Written-By, Producer, Engineer", std::nullopt}));
  ASSERT_EQ(r.tracks[8].credits.size(), 7u);
  EXPECT_EQ(r.tracks[8].credits[3], (Credit{"P. Eagling", "Trombone", std::nullopt}));
}

TEST(ReleaseFromRaw, TheSingleFixtureWithoutDurations) {
  const Release r = test::data_release("discogs/release-1080.json");
  EXPECT_EQ(r.artist, "Liftin Spirits");
  EXPECT_EQ(r.title, "Giggle N Rush");
  EXPECT_EQ(r.labels, (std::vector<Label>{{"Liftin' Spirit Records", "ADM 1"}}));
  EXPECT_EQ(r.formats, (std::vector<std::string>{"Vinyl, 12\", 45 RPM, White Label, Stamped"}));
  EXPECT_TRUE(r.barcodes.empty());
  EXPECT_TRUE(r.credits.empty());
  ASSERT_EQ(r.tracks.size(), 3u);
  for (const Track& t : r.tracks) {
    SCOPED_TRACE(t.position);
    EXPECT_FALSE(t.duration);
    // Without a duration there must be no source either; the two are set together or not at all.
    EXPECT_FALSE(t.duration_source);
    // A track without artists is left without one. The release's artist is not copied down to it.
    EXPECT_FALSE(t.artist);
  }
  EXPECT_EQ(r.tracks[1].position, "AA2");
  EXPECT_EQ(r.tracks[2].title, "Will I Dream");
}

// The text between two names is the join of the earlier one, so the join of the last artist is
// never used: in the "feat" row C's "&" disappears. An empty join or a comma, padded or not,
// becomes ", ", and other words get one space on each side. A second name that is only white space
// falls back to the first, and the number suffix is stripped from whichever is used.
TEST(JoinArtistCredits, SeparatorsComeFromTheEarlierJoin) {
  const struct {
    const char* name;
    std::vector<RawArtist> artists;
    const char* want;
  } cases[] = {
      {"example", {artist("Foo (2)", "", "&"), artist("Bar", "The Bar")}, "Foo & The Bar"},
      {"empty join", {artist("A"), artist("B")}, "A, B"},
      {"comma", {artist("A", "", ","), artist("B")}, "A, B"},
      {"spaced comma", {artist("A", "", " , "), artist("B")}, "A, B"},
      {"word", {artist("A", "", "and"), artist("B")}, "A and B"},
      {"feat", {artist("A", "", " Feat. "), artist("B", "", "x"), artist("C", "", "&")}, "A Feat. B x C"},
      {"white-space anv", {artist("Name (3)", "  ")}, "Name"},
      {"anv suffix", {artist("Name", "Alias (2)")}, "Alias"},
      {"no artists", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_artist_credits(c.artists), c.want);
  }
}

// Trims the ends, then removes one space, an opening bracket, ASCII digits and a closing bracket
// from the end, once. "Foo  (2)" therefore keeps one of its two spaces, "Foo (2) (3)" keeps "(2)",
// and a bare "(2)" stays, as no space comes before it.
TEST(StripNameSuffix, RemovesOnlyTheLastNumberSuffix) {
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"Foo (2)", "Foo"},       {"  Foo (12)  ", "Foo"}, {"Foo  (2)", "Foo "},     {"Foo (2) (3)", "Foo (2)"},
      {"Foo (UK)", "Foo (UK)"}, {"Foo ()", "Foo ()"},    {"Foo(2)", "Foo(2)"},     {"Foo (2)x", "Foo (2)x"},
      {"Foo (2 )", "Foo (2 )"}, {"(2)", "(2)"},          {"Foo (\xd9\xa3)", "Foo (\xd9\xa3)"}, {"", ""},
      {"\xc2\xa0" "Bar (7)\xe3\x80\x80", "Bar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_name_suffix(c.input), c.want);
  }
}

// The quantity is written only when it reads as a number above 1 that fits in 32 bits: 4294967295
// is shown and 4294967296 is dropped without an error. A leading plus or zero is accepted, a
// leading space isn't. Descriptions are joined unchanged, so " a " and "" after "CD" give "CD,  a
// , ", while the free text is trimmed and left out when blank.
TEST(FormatDescription, HeadDescriptionsAndText) {
  const struct {
    const char* name;
    RawFormat format;
    const char* want;
  } cases[] = {
      {"example", {"Vinyl", "2", {"LP", "Album"}, " Gatefold "}, "2\u00d7Vinyl, LP, Album, Gatefold"},
      {"qty 1", {"Vinyl", "1", {}, std::nullopt}, "Vinyl"},
      {"qty 0", {"Vinyl", "0", {}, std::nullopt}, "Vinyl"},
      {"qty plus", {"Vinyl", "+3", {}, std::nullopt}, "3\u00d7Vinyl"},
      {"qty leading zero", {"Vinyl", "02", {}, std::nullopt}, "2\u00d7Vinyl"},
      {"qty spaced", {"Vinyl", " 2", {}, std::nullopt}, "Vinyl"},
      {"qty minus", {"Vinyl", "-2", {}, std::nullopt}, "Vinyl"},
      {"qty lone plus", {"Vinyl", "+", {}, std::nullopt}, "Vinyl"},
      {"qty empty", {"Vinyl", "", {}, std::nullopt}, "Vinyl"},
      {"qty past 32 bits", {"Vinyl", "4294967296", {}, std::nullopt}, "Vinyl"},
      {"qty at 32 bits", {"Vinyl", "4294967295", {}, std::nullopt}, "4294967295\u00d7Vinyl"},
      {"descriptions as given", {"CD", std::nullopt, {" a ", ""}, std::nullopt}, "CD,  a , "},
      {"white-space text", {"CD", std::nullopt, {}, "  "}, "CD"},
      {"name as given", {" Vinyl ", "2", {}, std::nullopt}, "2\u00d7 Vinyl "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_description(c.format), c.want);
  }
}

TEST(CreditFromRaw, NeedsARole) {
  // A role of white space counts as no role, and then the whole credit is dropped even though it
  // has a name and a track list.
  EXPECT_FALSE(credit_from_raw(RawArtist{"A", "", "", "  ", "A1"}));
  EXPECT_FALSE(credit_from_raw(RawArtist{"A", "", "", "", ""}));
  // The join "&" has no effect on a credit. The name loses its suffix, the role is trimmed, and an
  // empty track list becomes nullopt.
  EXPECT_EQ(credit_from_raw(RawArtist{"Foo (2)", "", "&", " Producer ", ""}), (Credit{"Foo", "Producer", std::nullopt}));
  // The second name is preferred and stripped of its suffix, just as in join_artist_credits.
  EXPECT_EQ(credit_from_raw(RawArtist{"Foo", "F. (3)", "", "Mix", " A1 to A3 "}), (Credit{"F.", "Mix", "A1 to A3"}));
  EXPECT_EQ(credit_from_raw(RawArtist{"Foo", "", "", "Mix", " \t "}), (Credit{"Foo", "Mix", std::nullopt}));
}

TEST(DigitsOnly, KeepsAsciiDigits) {
  EXPECT_EQ(digits_only("12 3-4"), "1234");
  EXPECT_EQ(digits_only("n/a"), "");
  // The two bytes are one Arabic-Indic digit, which is dropped because only ASCII digits count.
  // The literal is split so that "5" isn't read as part of the hex escape.
  EXPECT_EQ(digits_only("\xd9\xa3" "5"), "5");
}

// These texts are compared exactly, so renaming an enumerator must not change what is written out.
TEST(DurationSourceName, JsonTexts) {
  EXPECT_EQ(duration_source_name(DurationSource::discogs), "discogs");
  EXPECT_EQ(duration_source_name(DurationSource::musicbrainz), "musicbrainz");
}

}  // namespace
}  // namespace varnalo::core

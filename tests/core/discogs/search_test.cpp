// The release search: query strings and their cache files, reading search pages, turning
// entries into results, and the candidate line.
#include "core/discogs/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/discogs/cache.h"
#include "core/discogs/client.h"
#include "tests/support/data_files.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::discogs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeDiscogs;

constexpr std::string_view kSearchFixture = "discogs/search-nirvana.json";

// Each test gets a fresh fixture, and with it its own fake server and temporary folder, so request
// counts and cache files from one test never reach another. A test sets the fake's answer, builds
// a client with client(), searches, and then looks at the result, the requests the fake saw, or
// the file that search_file names.
class SearchTest : public testing::Test {
 protected:
  // The client talks to the fake and caches under dir for six hours, long enough that nothing
  // expires during a test. Passing std::nullopt gives a client without a token; the default shows
  // up in requests as "Discogs token=t0k".
  DiscogsClient client(std::optional<std::string> token = "t0k") {
    ClientSettings s = test::quick_client_settings(fake.base_url());
    s.token = std::move(token);
    s.cache = ResponseCache{dir, 6h};
    return build_client(std::move(s));
  }
  // Works out where the page of a query string is cached: the key is the FNV-1a hash of the exact
  // encoded string, as 16 hex digits padded with zeros. Any change in parameter order or escaping
  // therefore names another file.
  fs::path search_file(std::string_view query_string) const {
    return cache_file_path(ResponseCache{dir, 6h}, fmt::format("discogs/search/{:016x}", fnv1a_64(query_string)), "json");
  }

  FakeDiscogs fake;
  test::TempFolder folder;
  // Initialised from folder, so it has to be declared after it.
  fs::path dir = folder.path() / "cache";
};

TEST(FormEncode, BytesOfUtf8) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Letters, digits and "-._~" stay as they are and a space becomes "+", which is why a literal
  // "+" has to become "%2B". Escaping works on bytes, not characters: the two UTF-8 bytes C3 B6
  // give two escapes.
  const Case cases[] = {
      {"Band/Group", "Band%2FGroup"},
      {"Live at Home", "Live+at+Home"},
      {"\xC3\xB6", "%C3%B6"},
      {"a-b.c_d~e09AZ", "a-b.c_d~e09AZ"},
      {"&=+%", "%26%3D%2B%25"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_encode(c.text), c.want);
  }
  // An "&" inside a value is escaped, so it can't be taken for the separator between pairs, and an
  // empty value still keeps its "=".
  EXPECT_EQ(encode_query({{"a b", "c&d"}, {"e", ""}}), "a+b=c%26d&e=");
}

TEST_F(SearchTest, QueryStringsByKind) {
  struct Case {
    const char* name;
    ReleaseQuery query;
    std::string want_keys;  // between format=Vinyl& and &per_page=50
  };
  // Free text is split at the first " - " into artist and release_title; later dashes stay in the
  // title. Without that separator, or with a blank side, the whole text goes into q untouched:
  // "Artist -  " has the separator but only a space after it, so it is sent as "Artist+-++" with
  // both trailing spaces. Barcodes and catalogue numbers have their own parameter and are not
  // split.
  const Case cases[] = {
      {"artist and title", ReleaseQuery::free_text("Band/Group - Live at Home"),
       "artist=Band%2FGroup&release_title=Live+at+Home"},
      {"only the first dash splits", ReleaseQuery::free_text("Artist - Title - Live"),
       "artist=Artist&release_title=Title+-+Live"},
      {"no space-hyphen-space", ReleaseQuery::free_text("Artist -Title"), "q=Artist+-Title"},
      {"empty left side", ReleaseQuery::free_text("- Title"), "q=-+Title"},
      {"blank right side", ReleaseQuery::free_text("Artist -  "), "q=Artist+-++"},
      {"non-ASCII letter", ReleaseQuery::free_text("M\xC3\xB6tley"), "q=M%C3%B6tley"},
      {"barcode", ReleaseQuery::barcode("0602547378781"), "barcode=0602547378781"},
      {"catalogue number", ReleaseQuery::catno("AC 12"), "catno=AC+12"},
  };
  fake.answer("/database/search", FakeAnswer::json(R"({"results": []})"));
  const DiscogsClient c = client();
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Leaves only this case's request in the list. The queries all encode differently, so no case
    // is answered from the cache file of an earlier one.
    fake.clear_requests();
    auto got = search_releases(c, cs.query);
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_TRUE(got->empty());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The whole string is compared, parameter order included, because the same string also decides
    // the cache file checked at the end of the loop.
    const std::string want = "type=release&format=Vinyl&" + cs.want_keys + "&per_page=50&page=1";
    EXPECT_EQ(requests[0].path, "/database/search");
    EXPECT_EQ(requests[0].query, want);
    EXPECT_EQ(requests[0].header("Authorization"), "Discogs token=t0k");
    EXPECT_TRUE(fs::exists(search_file(want)));
  }
}

TEST_F(SearchTest, SameQueryFromTheCacheOtherKindRequestsAgain) {
  fake.answer("/database/search", FakeAnswer::json(R"({"results": []})"));
  const DiscogsClient c = client();
  ASSERT_TRUE(search_releases(c, ReleaseQuery::free_text("AC 12")).has_value());
  // The repeat encodes to the same string and finds the page just stored, so the count stays at
  // one.
  ASSERT_TRUE(search_releases(c, ReleaseQuery::free_text("AC 12")).has_value());
  EXPECT_EQ(fake.request_count(), 1U);
  // The same text as a catalogue number goes into catno instead of q. That makes another query
  // string and another cache file, so the stored free-text page must not answer it.
  ASSERT_TRUE(search_releases(c, ReleaseQuery::catno("AC 12")).has_value());
  EXPECT_EQ(fake.request_count(), 2U);
  EXPECT_TRUE(fs::exists(search_file("type=release&format=Vinyl&q=AC+12&per_page=50&page=1")));
  EXPECT_TRUE(fs::exists(search_file("type=release&format=Vinyl&catno=AC+12&per_page=50&page=1")));
}

TEST_F(SearchTest, NeedsATokenBeforeAnything) {
  fs::create_directories(dir);
  std::ofstream(search_file("type=release&format=Vinyl&q=x&per_page=50&page=1")) << R"({"results": []})";
  // A missing token is an error of its own kind, reported without sending a request, rather than a
  // refusal that comes back from the server.
  const DiscogsClient c = client(std::nullopt);
  auto got = search_releases(c, ReleaseQuery::free_text("x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DiscogsError::Kind::TokenRequired);
  EXPECT_EQ(fake.request_count(), 0U);
}

TEST_F(SearchTest, KeepsReleasesOfTheRealPageInOrder) {
  fake.answer("/database/search", FakeAnswer::file(test::data_path(kSearchFixture)));
  // The expected list is read from the same fixture with nlohmann::json directly, not through
  // parse_search_page, so the search is compared with an independent reading of the page.
  std::vector<std::pair<std::uint64_t, std::string>> want;
  const nlohmann::json doc = nlohmann::json::parse(test::read_data(kSearchFixture));
  for (const auto& entry : doc["results"]) {
    // The entries are const here, and operator[] on a const json needs the key to exist. Each
    // fixture entry must therefore have a type, and each release an id and a title.
    if (entry["type"] == "release") want.emplace_back(entry["id"].get<std::uint64_t>(), entry["title"].get<std::string>());
  }
  // Pins the fixture: with an empty list the comparison loop below would pass without checking
  // anything.
  ASSERT_EQ(want.size(), 30U);

  auto got = search_releases(client(), ReleaseQuery::free_text("nirvana"));
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  // Has to stop the test on a mismatch, since the loop indexes got by the positions of want and
  // front() needs at least one result.
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].id, want[i].first);
    EXPECT_EQ((*got)[i].title, want[i].second);
  }
  const SearchResult& first = got->front();
  EXPECT_EQ(first.year, 2015U);
  EXPECT_EQ(first.labels, (std::vector<std::string>{"DGC", "Sub Pop", "Geffen Records"}));
  EXPECT_EQ(first.catno, "0602547378781");
  // Two entries, picked by id, whose missing values must come out as nullopt and not as the text
  // "none" or the year 0. The dropped catalogue number leaves that entry's year in place.
  for (const SearchResult& r : *got) {
    if (r.id == 6652939) {
      EXPECT_EQ(r.catno, std::nullopt) << "catno \"none\"";
      EXPECT_EQ(r.year, 1994U);
    }
    if (r.id == 368088) EXPECT_EQ(r.year, std::nullopt) << "no year";
  }
}

TEST_F(SearchTest, PagesByHand) {
  std::string sixty = R"({"results": [)";
  // Doubled braces are fmt's escape for literal ones, and the first placeholder puts a comma
  // before each entry but the first: {"id": 1, "type": "release"},{"id": 2, "type": "release"} and
  // so on up to 60.
  for (int i = 1; i <= 60; ++i) sixty += fmt::format(R"({}{{"id": {}, "type": "release"}})", i > 1 ? "," : "", i);
  sixty += "]}";
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::uint64_t> want_ids;
  };
  // The type must be exactly "release": entry 5, "Release", is dropped along with the masters and
  // the label. A page without results is an empty answer, not an error. The last case leaves
  // want_ids empty because the loop checks it separately.
  const Case cases[] = {
      {"releases among masters and a label",
       R"({"results": [{"id": 1, "type": "release"}, {"id": 2, "type": "master"}, {"id": 3, "type": "release"},
                       {"id": 4, "type": "label"}, {"id": 5, "type": "Release"}, {"id": 6, "type": "master"},
                       {"id": 7, "type": "release"}], "pagination": {"items": 7}})",
       {1, 3, 7}},
      {"no results key", R"({"pagination": {}})", {}},
      {"trailing white space", "{\"results\": [{\"id\": 9, \"type\": \"release\"}]} \t\r\n", {9}},
      {"at most fifty", sixty, {}},
  };
  const DiscogsClient c = client();
  int n = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    fake.answer("/database/search", FakeAnswer::json(cs.page));
    // The counter gives each page its own query. With one shared text, the second case would be
    // answered with the first case's cached page.
    auto got = search_releases(c, ReleaseQuery::free_text(fmt::format("page {}", n++)));
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    std::vector<std::uint64_t> ids;
    for (const SearchResult& r : *got) ids.push_back(r.id);
    // Of ids 1 to 60 the first fifty are kept, so the last one is 50.
    if (cs.page == sixty) {
      ASSERT_EQ(ids.size(), 50U);
      EXPECT_EQ(ids.back(), 50U);
    } else {
      EXPECT_EQ(ids, cs.want_ids);
    }
  }
}

TEST_F(SearchTest, RefusedPagesGiveParseAndStayCached) {
  struct Case {
    const char* name;
    std::string page;
    std::string want_start;
  };
  // One bad entry refuses the whole page, even when a good release comes before it. Keys given
  // twice are errors too, instead of the last one winning. Where want_start ends at the common
  // prefix, the rest of the message is left open.
  const Case cases[] = {
      {"entry without id", R"({"results": [{"id": 1, "type": "release"}, {"type": "release"}]})",
       "unexpected response from Discogs: missing field `id`"},
      {"results twice", R"({"results": [], "results": []})", "unexpected response from Discogs: duplicate field `results`"},
      {"title twice", R"({"results": [{"id": 1, "title": "a", "title": "b"}]})",
       "unexpected response from Discogs: duplicate field `title`"},
      {"id as a string", R"({"results": [{"id": "1"}]})", "unexpected response from Discogs: invalid type"},
      {"null type", R"({"results": [{"id": 1, "type": null}]})", "unexpected response from Discogs: invalid type"},
      {"numeric country", R"({"results": [{"id": 1, "country": 44}]})", "unexpected response from Discogs: invalid type"},
      {"null label list", R"({"results": [{"id": 1, "label": null}]})", "unexpected response from Discogs: invalid type"},
      {"trailing text", R"({"results": []} x)", "unexpected response from Discogs: "},
      {"not JSON", "<html>busy</html>", "unexpected response from Discogs: "},
  };
  const DiscogsClient c = client();
  int n = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    fake.answer("/database/search", FakeAnswer::json(cs.page));
    fake.clear_requests();
    // A new query for each case, so the first search of a case has to fetch its page and only the
    // second can find it stored.
    const ReleaseQuery q = ReleaseQuery::catno(fmt::format("bad {}", n++));
    // Both rounds must fail in the same way. The page is stored although it can't be parsed, so
    // asking again gives the same error without a second request.
    for (int i = 0; i < 2; ++i) {
      auto got = search_releases(c, q);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, DiscogsError::Kind::Parse);
      EXPECT_TRUE(got.error().message().starts_with(cs.want_start)) << got.error().message();
    }
    EXPECT_EQ(fake.request_count(), 1U) << "the second answer came from the cache";
  }
}

TEST(SearchResultFromRaw, YearsCountriesCatalogueNumbersLabels) {
  struct Case {
    const char* name;
    std::string fields;  // JSON members after "id": 1
    std::optional<std::uint32_t> year;
    std::optional<std::string> country;
    std::optional<std::string> catno;
    std::vector<std::string> labels;
  };
  // A year may be a whole number or text, which is trimmed and may carry a plus sign. Zero,
  // fractions, negatives, other JSON types and values above 4294967295 give no year but don't
  // refuse the page; even 1985.0 counts as a fraction. A catalogue number is trimmed first and
  // then dropped if it is empty or "none" in any case. Labels keep their first occurrence and
  // compare by case, so "A", "B", "A", "b" becomes "A", "B", "b".
  const Case cases[] = {
      {"number year", R"("year": 1985)", 1985, {}, {}, {}},
      {"text year", R"("year": "1985")", 1985, {}, {}, {}},
      {"text year with spaces", R"("year": " 1985 ")", 1985, {}, {}, {}},
      {"text year with plus", R"("year": "+1985")", 1985, {}, {}, {}},
      {"largest year", R"("year": 4294967295)", 4294967295U, {}, {}, {}},
      {"year past 32 bits", R"("year": 4294967296)", {}, {}, {}, {}},
      {"year zero", R"("year": 0)", {}, {}, {}, {}},
      {"text zero", R"("year": "0")", {}, {}, {}, {}},
      {"fraction", R"("year": 1985.5)", {}, {}, {}, {}},
      {"point zero", R"("year": 1985.0)", {}, {}, {}, {}},
      {"negative", R"("year": -3)", {}, {}, {}, {}},
      {"other text", R"("year": "unknown")", {}, {}, {}, {}},
      {"null", R"("year": null)", {}, {}, {}, {}},
      {"true", R"("year": true)", {}, {}, {}, {}},
      {"array", R"("year": [1985])", {}, {}, {}, {}},
      {"country trimmed", R"("country": " UK ")", {}, "UK", {}, {}},
      {"empty country", R"("country": "  ")", {}, {}, {}, {}},
      {"catno trimmed", R"("catno": " AC 12 ")", {}, {}, "AC 12", {}},
      {"catno None", R"("catno": "None")", {}, {}, {}, {}},
      {"catno NONE", R"("catno": "NONE")", {}, {}, {}, {}},
      {"catno none with spaces", R"("catno": "  none ")", {}, {}, {}, {}},
      {"catno only spaces", R"("catno": "   ")", {}, {}, {}, {}},
      {"null catno", R"("catno": null)", {}, {}, {}, {}},
      {"later duplicate labels dropped", R"("label": ["A", "B", "A", "b"])", {}, {}, {}, {"A", "B", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the escaped braces resolved, the first case reads {"results": [{"id": 1, "year":
    // 1985}]}. The entry has no type, and parsing still returns it.
    auto page = parse_search_page(fmt::format(R"({{"results": [{{"id": 1, {}}}]}})", c.fields));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    ASSERT_EQ(page->results.size(), 1U);
    // The raw entry is moved from, so page must not be read after this.
    const SearchResult r = search_result_from_raw(std::move(page->results[0]));
    EXPECT_EQ(r.id, 1U);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.country, c.country);
    EXPECT_EQ(r.catno, c.catno);
    EXPECT_EQ(r.labels, c.labels);
  }
}

TEST(SummarizeCandidate, LabelFormatAndAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    std::optional<std::string> catno;
    std::vector<std::string> formats;
    std::optional<std::string> want_label;
    std::string want_format;
  };
  // Only the first label is used, joined to the catalogue number by a space: "Acme", "Other" and
  // "AC 12" give "Acme AC 12". With neither, the label is nullopt, while a missing format is an
  // empty string.
  const Case cases[] = {
      {"label and catno", {"Acme", "Other"}, "AC 12", {"Vinyl", "LP"}, "Acme AC 12", "Vinyl, LP"},
      {"catno alone", {}, "AC 12", {"Vinyl"}, "AC 12", "Vinyl"},
      {"label alone", {"Acme"}, std::nullopt, {}, "Acme", ""},
      {"neither", {}, std::nullopt, {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchResult r;
    r.id = 42;
    r.title = "Artist - Album";
    r.year = 1985;
    r.country = "UK";
    r.labels = c.labels;
    r.catno = c.catno;
    r.formats = c.formats;
    const Candidate cand = summarize_candidate(r, MatchQuality::side_count(4, 2));
    EXPECT_EQ(cand.label, c.want_label);
    EXPECT_EQ(cand.format, c.want_format);
    EXPECT_EQ(cand.url, "https://www.discogs.com/release/42");
    EXPECT_EQ(cand.id, 42U);
    EXPECT_EQ(cand.title, "Artist - Album");
    EXPECT_EQ(cand.year, 1985U);
    EXPECT_EQ(cand.country, "UK");
    ASSERT_TRUE(cand.match.has_value());
    EXPECT_EQ(cand.match->kind, MatchQuality::Kind::SideCount);
    EXPECT_EQ(cand.match->sides, 4U);
    EXPECT_EQ(cand.match->files, 2U);
  }
  // Without a match quality the candidate has none either, rather than a default one.
  EXPECT_FALSE(summarize_candidate(SearchResult{}, std::nullopt).match.has_value());
}

TEST(CandidateLine, PiecesInOrder) {
  struct Case {
    const char* name;
    Candidate candidate;
    std::string want;
  };
  Candidate full;
  full.title = "Artist - Album";
  full.year = 1985;
  full.country = "UK";
  full.label = "Acme AC 12";
  full.format = "Vinyl, LP";
  Candidate title_only;
  title_only.title = "Artist - Album - Live";
  // Sets fields the line doesn't show, so the expected text proves they are left out.
  Candidate no_dash;
  no_dash.title = "Album";
  no_dash.format = "Vinyl";
  no_dash.id = 5;
  no_dash.url = "https://example/5";
  no_dash.match = MatchQuality::scored(1.5);
  // The first " - " of the title becomes an en dash and later ones stay hyphens. The other pieces
  // follow after middle dots, and an absent piece takes its dot with it: no_dash has no year,
  // country or label, so its format comes straight after the title.
  const Case cases[] = {
      {"every piece", full, "Artist \u2013 Album \u00B7 1985 \u00B7 UK \u00B7 Acme AC 12 \u00B7 Vinyl, LP"},
      {"title alone, first dash only", title_only, "Artist \u2013 Album - Live"},
      {"id, url and match are left out", no_dash, "Album \u00B7 Vinyl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidate_line(c.candidate), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core::discogs

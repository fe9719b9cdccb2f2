// `varnalo identify` end to end against a fake Discogs: by id, address, search, barcode and
// catalogue number, the candidate list, the JSON documents, and its error lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/program.h"

namespace varnalo::test {
namespace {

// Runs the built program against a fake Discogs and compares its exit code, standard output and
// standard error, plus the requests that reached the fake. Each test sets up a Program, tells its
// fake server what to answer, and only then calls run. Results belong on standard output;
// progress, notes, waits and errors belong on standard error. The track list shared by the tests
// leaves B1 without a duration, which makes the total of side B unknown.
const std::vector<DocTrack> kTracks = {{"A1", "Opening", "3:05"}, {"A2", "Second", "4:10"}, {"B1", "Last", ""}};

// Object keys in the order the text has them (nlohmann sorts its own objects).
std::vector<std::string> keys_in_text_order(const std::string& text, const std::string& object_indent) {
  std::vector<std::string> keys;
  std::size_t pos = 0;
  // The quote must follow the indent directly, so a deeper key does not match: with an indent of
  // two spaces, a key at four has a space where the quote is expected.
  const std::string marker = "\n" + object_indent + "\"";
  while ((pos = text.find(marker, pos)) != std::string::npos) {
    // Past the marker, pos is at the first letter of the key; the key runs to the next quote, and
    // the next search goes on from here.
    pos += marker.size();
    keys.push_back(text.substr(pos, text.find('"', pos) - pos));
  }
  return keys;
}

TEST(IdentifyProgram, ShowsOneReleaseNamedByIdOrAddress) {
  Program p;
  p.serve_release(101, release_document(101, "The Band", "First LP", kTracks));
  for (const std::string ref : {"101", "https://www.discogs.com/release/101-The-Band-First-LP", "[r101]"}) {
    SCOPED_TRACE(ref);
    const BinaryRun r = p.run({"identify", "--release", ref, "--no-cache"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Side A adds up to 3:05 + 4:10 = 7:15. B1 has no duration, so it shows --:--, its side shows
    // (?), and the warning counts 1 of 3 tracks.
    EXPECT_EQ(r.out,
              "The Band \u2013 First LP\n"
              "  Discogs release 101 \u00b7 1984 \u00b7 UK \u00b7 Acme AC-101 \u00b7 Vinyl, LP, Album\n"
              "  https://www.discogs.com/release/101\n"
              "\n"
              "  Side A  (7:15)\n"
              "    1  A1    Opening      3:05\n"
              "    2  A2    Second       4:10\n"
              "\n"
              "  Side B  (?)\n"
              "    3  B1    Last        --:--\n"
              "\n"
              "warning: 1 of 3 tracks have no duration on Discogs. Splitting will\n"
              "         lean on gap detection and review.\n"
              "\n"
              "Data provided by Discogs. https://www.discogs.com/release/101\n");
  }
  // With --no-cache each of the three runs has to ask again, and all three ways to name the
  // release must lead to the same request.
  EXPECT_EQ(p.discogs.requests_to("/releases/101").size(), 3U);
}

TEST(IdentifyProgram, ControlCharactersOfATitleReachTheTerminalReplacedAndJsonEscaped) {
  Program p;
  // In a terminal these sequences would clear the screen and set the window title. The \x07 escape
  // ends before LP because L is not a hexadecimal digit.
  p.serve_release(101, release_document(101, "The Band", "First\x1b[2J\x1b]0;owned\x07LP", kTracks));
  const BinaryRun text = p.run({"identify", "--release", "101"});
  ASSERT_EQ(text.code, 0) << text.err;
  // Each control character becomes one U+FFFD; the printable rest of the sequence stays, now as
  // harmless text.
  EXPECT_TRUE(text.out.starts_with("The Band \u2013 First\uFFFD[2J\uFFFD]0;owned\uFFFDLP\n")) << text.out;
  const BinaryRun json = p.run({"identify", "--release", "101", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // JSON loses nothing: the escapes decode to the title as it was served. The raw string makes the
  // backslashes count as themselves.
  EXPECT_NE(json.out.find(R"("title": "First\u001b[2J\u001b]0;owned\u0007LP")"), std::string::npos) << json.out;
}

TEST(IdentifyProgram, ReleaseJsonHasSortedKeysAndTheLayout) {
  Program p;
  p.serve_release(101, release_document(101, "The Band", "First LP", kTracks, /*with_label=*/false));
  const BinaryRun r = p.run({"identify", "--release", "101", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(keys_in_text_order(r.out, "  "), (std::vector<std::string>{"attribution", "layout", "release"}));
  // Keys of layout sit at the same indent of four and come earlier in the text, so they have to be
  // cut off first. Release is the last top-level key, so nothing follows it that could add keys.
  const std::string release_part = r.out.substr(r.out.find("\"release\": {"));
  EXPECT_EQ(keys_in_text_order(release_part, "    "),
            (std::vector<std::string>{"artist", "barcodes", "country", "credits", "discogs_id", "formats", "genres",
                                      "images", "labels", "master_id", "released", "styles", "title", "tracks", "url",
                                      "year"}));

  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["attribution"], "Data provided by Discogs.");
  EXPECT_EQ(doc["release"]["discogs_id"], 101);
  // The document was served without a label; the key stays, with an empty array and not null.
  EXPECT_EQ(doc["release"]["labels"], nlohmann::json::array());
  EXPECT_TRUE(doc["release"]["master_id"].is_null());
  // The duration 3:05 becomes 3 * 60 + 5 = 185 seconds.
  EXPECT_EQ(doc["release"]["tracks"][0],
            nlohmann::json::parse(R"({"artist": null, "credits": [], "duration_secs": 185,
                                      "duration_source": "discogs", "position": "A1", "title": "Opening"})"));
  EXPECT_TRUE(doc["release"]["tracks"][2]["duration_secs"].is_null());
  EXPECT_EQ(doc["layout"]["sided"], true);
  // Side A is 185 + 250 = 435 seconds. Side B is null, not 0, because its one track has no
  // duration.
  EXPECT_EQ(doc["layout"]["discs"][0]["sides"][0]["expected_duration_secs"], 435);
  EXPECT_TRUE(doc["layout"]["discs"][0]["sides"][1]["expected_duration_secs"].is_null());
  // B1 is the third track of the release: track_index counts from 0 and runs on across sides,
  // track_number counts from 1.
  EXPECT_EQ(doc["layout"]["discs"][0]["sides"][1]["tracks"][0],
            nlohmann::json::parse(R"({"disc_number": 1, "track_index": 2, "track_number": 3})"));
}

TEST(IdentifyProgram, SearchWithSeveralMatchesListsTheCandidates) {
  Program p;
  p.discogs.answer("/database/search", FakeAnswer::json(search_document({{201, "The Band - First LP"},
                                                                         {202, "The Band - First LP (Reissue)"}})));
  p.serve_release(201, release_document(201, "The Band", "First LP", kTracks));
  p.serve_release(202, release_document(202, "The Band", "First LP", kTracks));

  const BinaryRun text = p.run({"identify", "--search", "The Band First"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.err, "Searching Discogs for \u201cThe Band First\u201d\u2026\n");
  // The search answer has "The Band - First LP" with a hyphen; the listing shows an en dash in its
  // place.
  EXPECT_EQ(text.out,
            "2 releases match:\n"
            "        201  The Band \u2013 First LP \u00b7 1984 \u00b7 UK \u00b7 Acme AC-201 \u00b7 Vinyl, LP \u00b7 "
            "https://www.discogs.com/release/201\n"
            "        202  The Band \u2013 First LP (Reissue) \u00b7 1984 \u00b7 UK \u00b7 Acme AC-202 \u00b7 Vinyl, LP \u00b7 "
            "https://www.discogs.com/release/202\n"
            "\n"
            "Pass one with --release to use it.\n"
            "\n"
            "Data provided by Discogs.\n");
  const auto searches = p.discogs.requests_to("/database/search");
  // Stops here when no search was made, since back() needs an element.
  ASSERT_FALSE(searches.empty());
  EXPECT_NE(searches.back().query.find("q=The+Band+First"), std::string::npos) << searches.back().query;

  const BinaryRun json = p.run({"identify", "--search", "The Band First", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(keys_in_text_order(json.out, "  "), (std::vector<std::string>{"attribution", "candidates"}));
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["candidates"].size(), 2U);
  // Here the title keeps the hyphen of the search answer, unlike the listing for people.
  EXPECT_EQ(doc["candidates"][0], nlohmann::json::parse(R"({"country": "UK", "format": "Vinyl, LP", "id": 201,
      "label": "Acme AC-201", "match": null, "title": "The Band - First LP",
      "url": "https://www.discogs.com/release/201", "year": 1984})"));
}

TEST(IdentifyProgram, BarcodeAndCatnoWithOneMatchShowTheRelease) {
  struct Case {
    std::string option;
    std::string value;
    std::string query_part;
    std::string searching;
  };
  // A barcode loses its spaces and hyphens, so "5 012345-678900" is searched as 5012345678900. A
  // catalogue number loses only the blanks around it: " AC-301 " becomes AC-301, with its hyphen.
  const Case cases[] = {
      {"--barcode", "5 012345-678900", "barcode=5012345678900", "barcode 5012345678900"},
      {"--catno", " AC-301 ", "catno=AC-301", "cat# \u201cAC-301\u201d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // A new Program for each case keeps the count of searches below at one per case.
    Program p;
    p.discogs.answer("/database/search", FakeAnswer::json(search_document({{301, "The Band - First LP"}})));
    p.serve_release(301, release_document(301, "The Band", "First LP", kTracks));
    const BinaryRun r = p.run({"identify", c.option, c.value});
    ASSERT_EQ(r.code, 0) << r.err;
    // The match is announced on standard error, so standard output holds the release alone, as it
    // does with --release.
    EXPECT_EQ(r.err, "Searching Discogs for " + c.searching +
                         "\u2026\nOne release matches: The Band \u2013 First LP \u00b7 1984 \u00b7 UK \u00b7 Acme "
                         "AC-301 \u00b7 Discogs 301\n");
    EXPECT_TRUE(r.out.starts_with("The Band \u2013 First LP\n  Discogs release 301")) << r.out;
    const auto searches = p.discogs.requests_to("/database/search");
    ASSERT_EQ(searches.size(), 1U);
    EXPECT_NE(searches[0].query.find(c.query_part), std::string::npos) << searches[0].query;
  }
}

TEST(IdentifyProgram, WithoutATokenTheNoteComesFirst) {
  Program p;
  p.without_token();
  p.serve_release(101, release_document(101, "The Band", "First LP", kTracks));
  const BinaryRun r = p.run({"identify", "--release", "101"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "note: no Discogs token set; using the slower anonymous rate limit.\n"
            "      Create one at https://www.discogs.com/settings/developers and run\n"
            "      `varnalo config set discogs-token <token>`\n"
            "\n");
  // The header must be absent altogether, not sent with an empty token.
  EXPECT_FALSE(p.discogs.requests_to("/releases/101").front().header("Authorization").has_value());
}

TEST(IdentifyProgram, RecordingsGivenTwiceOrHoldingNoAudioAreRefusedBeforeAnySearch) {
  namespace fs = std::filesystem;
  Program p;
  const fs::path a = p.path("The Band - First LP.wav");
  write_side(a, {20.0}, 31);
  // The same bytes under another name: the second case shows that recordings are compared by more
  // than their paths.
  fs::copy_file(a, p.path("copy.wav"));
  fs::copy_file(a, p.path("crashed.wav"));
  unfinish_header(p.path("crashed.wav"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // all of standard error
  };
  // Standard error is compared whole. The two cases of equal recordings have no "Reading" line, so
  // that refusal comes before reading is announced; the unfinished header is reported after it.
  const std::vector<Case> cases = {
      {"named twice", {"identify", a.string(), a.string()},
       "error: " + a.string() + " and " + a.string() + " are the same recording\n"},
      {"a copy, with a search", {"identify", "--search", "The Band", a.string(), p.path("copy.wav").string()},
       "error: " + a.string() + " and " + p.path("copy.wav").string() + " are the same recording\n"},
      {"an unfinished header", {"identify", "--search", "The Band", p.path("crashed.wav").string()},
       "Reading 1 file(s)\u2026\nerror: " + p.path("crashed.wav").string() +
           " holds no audio: its header was never finished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fake server, so the requests are cleared to make the count below belong
    // to this case.
    p.discogs.clear_requests();
    const BinaryRun r = p.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(p.discogs.request_count(), 0U);
  }
}

TEST(IdentifyProgram, AWaitBeforeATryIsSaidOnStandardErrorAndTheOutputStaysAsItWas) {
  Program p;
  const std::string doc = release_document(101, "The Band", "First LP", kTracks);
  // The empty string stands for the text output and is left out of the arguments below, as it
  // would otherwise be passed as an empty word.
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    // Without --no-cache the second run could be answered from the first one's cache and never
    // meet the 429.
    std::vector<std::string> args = {"identify", "--release", "101", "--no-cache"};
    if (*json != '\0') args.push_back(json);
    p.discogs.answer_sequence("/releases/101", {FakeAnswer::json(doc)});
    const BinaryRun at_once = p.run(args);
    ASSERT_EQ(at_once.code, 0) << at_once.err;
    EXPECT_EQ(at_once.err, "");

    p.discogs.answer_sequence("/releases/101", {FakeAnswer::status_only(429).with_header("Retry-After", "1"),
                                                FakeAnswer::json(doc)});
    const BinaryRun waited = p.run(args);
    ASSERT_EQ(waited.code, 0) << waited.err;
    // The number is that of the try to come: try 1 got the 429, so the wait is for try 2.
    EXPECT_EQ(waited.err, "Discogs asks to slow down (HTTP 429); trying again in 1 s (try 2 of 4)\u2026\n");
    EXPECT_EQ(waited.out, at_once.out);
  }
}

TEST(IdentifyProgram, BadInputGivesOneErrorLineAndAnEmptyOutput) {
  Program p;
  // A Retry-After of 0 lets the program use up its tries without slowing the test.
  p.discogs.answer("/releases/429", FakeAnswer::status_only(429).with_header("Retry-After", "0"));
  p.discogs.answer("/releases/403", FakeAnswer::json(R"({"message": "go away"})", 403));
  p.discogs.answer("/database/search", FakeAnswer::json(search_document({})));
  // In the raw string \n stays a backslash and an n, so it is valid JSON that decodes to a line
  // feed inside the year.
  p.discogs.answer("/releases/77", FakeAnswer::json(R"({"id": 1, "title": "x", "year": "1975\n"})"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The start of the last line of standard error. When empty, only the "error: " in front is
    // checked.
    std::string err;
  };
  // No answer is set for /releases/999, which gives the not found case. In the last case column 40
  // is the closing quote of the year value, and the line feed is shown as <U+000A>, which keeps
  // the error on one line.
  const std::vector<Case> cases = {
      {"nothing names the release", {"identify"}, "error: name the release with --release, --search, --barcode or --catno\n"},
      {"blank search", {"identify", "--search", "  "}, "error: --search has nothing to search for\n"},
      {"barcode with a letter", {"identify", "--barcode", "12A4"}, "error: '12A4' is not a barcode: give its digits\n"},
      {"not a reference", {"identify", "--release", "hello"}, ""},
      {"not found", {"identify", "--release", "999"}, "error: searching Discogs: not found on Discogs: /releases/999\n"},
      {"rate limited", {"identify", "--release", "429"}, "error: searching Discogs: Discogs rate limit still exceeded"},
      {"http error", {"identify", "--release", "403"}, "error: searching Discogs: "},
      {"no matches", {"identify", "--search", "zzz"}, "error: nothing on Discogs matches \u201czzz\u201d. Try --search"},
      {"a refused value with an escaped line feed", {"identify", "--release", "77", "--no-cache"},
       "error: searching Discogs: unexpected response from Discogs: invalid type: found string \"1975<U+000A>\", "
       "expected an unsigned 32-bit integer at line 1 column 40\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BinaryRun r = p.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The last line of standard error is the one error line.
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) == std::string::npos
                                              ? 0
                                              : r.err.rfind('\n', r.err.size() - 2) + 1);
    // The search for the line's start begins at size() - 2 to step over the closing line feed.
    // With no earlier one, the whole text is the line; lines before it, such as a search notice,
    // are allowed.
    EXPECT_TRUE(last.starts_with("error: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    if (!c.err.empty()) EXPECT_TRUE(last.starts_with(c.err)) << r.err;
  }
}

}  // namespace
}  // namespace varnalo::test

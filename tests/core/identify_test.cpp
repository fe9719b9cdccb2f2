// Release identification against the fake Discogs service: references, searches, candidate
// fetches, ranking by side lengths, auto-accept, saved cuts and name-derived searches.
#include "core/identify.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/discogs/client.h"
#include "core/saved_cuts.h"
#include "tests/support/analysis_fixtures.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using discogs::MatchQuality;
using discogs::ReleaseQuery;
using test::FakeAnswer;
using test::FakeDiscogs;

// Keeps every event; cancels once asked to.
class RecordingSink : public ProgressSink {
 public:
  void report(ProgressEvent event) override {
    // The lock covers only the append. The tests read events without it, once identify_release has
    // returned.
    std::lock_guard lock(mutex_);
    events.push_back(std::move(event));
  }
  // A set flag answers every later question too, until the test clears it again.
  bool cancelled() override { return cancel; }
  std::vector<ProgressEvent> events;
  bool cancel = false;

 private:
  std::mutex mutex_;
};

// A release document with one track per listed side length (nothing for no duration).
std::string release_json(std::uint64_t id, std::vector<std::optional<int>> sides) {
  // Each entry becomes one track at position A1, B1 and so on, so a side's length is its only
  // track's duration. A list of 300 and 400 gives A1 with 5:00 and B1 with 6:40.
  std::string tracks;
  for (std::size_t k = 0; k < sides.size(); ++k) {
    if (!tracks.empty()) tracks += ",";
    // Seconds are padded to two digits, so 300 becomes 5:00 and not 5:0. A side without a length
    // gets an empty duration, while its track stays in the list and the side still counts.
    const std::string duration =
        sides[k] ? fmt::format("{}:{:02}", *sides[k] / 60, *sides[k] % 60) : std::string();
    // Doubled braces stand for single ones in a fmt format string.
    tracks += fmt::format(R"({{"position": "{}1", "title": "t", "duration": "{}", "type_": "track"}})",
                          static_cast<char>('A' + k), duration);
  }
  return fmt::format(R"({{"id": {}, "title": "Release {}", "tracklist": [{}]}})", id, id, tracks);
}

// The titles read Result N here and Release N in release_json, so a test can tell which answer a
// title came from. An empty list gives an empty results array, a search that found nothing.
std::string search_json(const std::vector<std::uint64_t>& ids) {
  std::string results;
  for (std::uint64_t id : ids) {
    if (!results.empty()) results += ",";
    results += fmt::format(R"({{"id": {}, "type": "release", "title": "Result {}"}})", id, id);
  }
  return fmt::format(R"({{"results": [{}]}})", results);
}

// Two recorded sides whose music lasts exactly 300 and 400 s.
audio::AnalyzedRecordings two_sides() {
  using test::kMusicDb;
  using test::kPauseDb;
  // The pauses before and after the music differ, 2 s and 3 s, so a length that counted either of
  // them would miss 300 and 400.
  return test::recordings_of(
      {test::analysis_of(test::levels_of({{2, kPauseDb}, {300, kMusicDb}, {3, kPauseDb}})),
       test::analysis_of(test::levels_of({{2, kPauseDb}, {400, kMusicDb}, {3, kPauseDb}}))});
}

// gtest builds a new fixture for each test, so canned answers, logged requests and events start
// empty every time. Within one test they add up, and serving the same address again replaces what
// it answered before.
class IdentifyTest : public testing::Test {
 protected:
  discogs::DiscogsClient client() {
    discogs::ClientSettings s = test::quick_client_settings(fake.base_url());
    s.token = "t0k";
    return discogs::build_client(std::move(s));
  }
  void serve_search(const std::vector<std::uint64_t>& ids) {
    fake.answer("/database/search", FakeAnswer::json(search_json(ids)));
  }
  void serve_release(std::uint64_t id, std::vector<std::optional<int>> sides) {
    fake.answer(fmt::format("/releases/{}", id), FakeAnswer::json(release_json(id, std::move(sides))));
  }
  // Returns the query strings in the order the service got them, so a test can check both the
  // wording and the sequence of searches.
  std::vector<std::string> searches_sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests_to("/database/search")) out.push_back(r.query);
    return out;
  }

  FakeDiscogs fake;
  RecordingSink sink;
};

// Throws where an ASSERT can't be used, because the function returns a value: on an error with its
// message, on another outcome through std::get. The result refers into got, so callers keep that
// in a variable.
const IdentifyOutcome::Found& found(const std::expected<IdentifyOutcome, IdentifyError>& got) {
  if (!got) throw std::runtime_error(got.error().message());
  return std::get<IdentifyOutcome::Found>(got->value);
}
// The counterpart of found for a list of candidates, with the same rule that got must outlive the
// result.
const IdentifyOutcome::Candidates& listed(const std::expected<IdentifyOutcome, IdentifyError>& got) {
  if (!got) throw std::runtime_error(got.error().message());
  return std::get<IdentifyOutcome::Candidates>(got->value);
}

TEST_F(IdentifyTest, ReferencesAreFetchedWithoutSearching) {
  serve_release(123, {300});
  const auto c = client();
  const auto by_ref = identify_release(c, ReleaseQuery::reference("[r123]"), nullptr, sink);
  EXPECT_EQ(found(by_ref).release.discogs_id, 123u);
  EXPECT_EQ(found(by_ref).how.kind, HowFound::Kind::ByReference);

  // A master is not a release, so the reference is refused as such and not reported as a Discogs
  // failure.
  const auto master = identify_release(c, ReleaseQuery::reference("m456"), nullptr, sink);
  ASSERT_FALSE(master.has_value());
  EXPECT_EQ(master.error().kind, IdentifyError::Kind::ReleaseRef);
  EXPECT_EQ(master.error().release_ref.kind, ReleaseRefError::Kind::Master);

  // The fake service has no answer for 999, which reaches the caller as NotFound.
  const auto gone = identify_release(c, ReleaseQuery::reference("999"), nullptr, sink);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, IdentifyError::Kind::Discogs);
  EXPECT_EQ(gone.error().discogs.kind, discogs::DiscogsError::Kind::NotFound);

  // A fetch by reference reports no progress either, not even for the lookups that failed.
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(searches_sent().empty());
}

TEST_F(IdentifyTest, CandidatesRankedBySideLengths) {
  // 11: fits exactly; 12: 10 s off per side; 13: no durations; 14: three sides for two files.
  serve_search({14, 13, 12, 11});
  serve_release(11, {300, 400});
  serve_release(12, {310, 390});
  serve_release(13, {300, std::nullopt});
  serve_release(14, {300, 400, 100});
  const auto recordings = two_sides();
  // text_query trims the blanks around the words; the event and the search string below must both
  // show the trimmed text.
  const auto got = identify_release(client(), *text_query("  Kestrel Hum  "), &recordings, sink);
  const auto& list = listed(got);

  std::vector<std::uint64_t> ids;
  for (const auto& cand : list.candidates) ids.push_back(cand.id);
  // Scored candidates come first, the best fit leading. After them comes the wrong number of
  // sides, and last the one without full durations. The search gave the opposite order for 11 and
  // 12, so the ranking can't come from it.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{11, 12, 14, 13}));
  ASSERT_TRUE(list.candidates[0].match.has_value());
  EXPECT_EQ(list.candidates[0].match->kind, MatchQuality::Kind::Scored);
  EXPECT_NEAR(list.candidates[0].match->score, 0.0, 1e-9);
  // The score is the mean of the absolute differences: 310 against 300 and 390 against 400 are 10
  // s each. A signed mean would cancel to 0 and tie with release 11.
  EXPECT_NEAR(list.candidates[1].match->score, 10.0, 1e-9);
  EXPECT_EQ(describe_match(list.candidates[2].match), "3 sides for 2 files");
  EXPECT_EQ(describe_match(list.candidates[3].match), "no durations");
  EXPECT_EQ(list.candidates[1].title, "Result 12");
  // The best score is 0 s and the next 10 s, a clear enough lead to accept without asking.
  EXPECT_TRUE(list.auto_accept);

  std::vector<std::uint64_t> fetched;
  for (const auto& r : list.releases) fetched.push_back(r.discogs_id);
  // The fetched releases keep the order of the search results, unlike the ranked candidates, so
  // the two lists must be matched by id and not by index.
  EXPECT_EQ(fetched, (std::vector<std::uint64_t>{14, 13, 12, 11}));

  // Candidates are numbered from 1, and each event carries the total.
  const std::vector<ProgressEvent> want = {
      SearchStarted{"\u201cKestrel Hum\u201d"}, FetchingCandidate{1, 4}, FetchingCandidate{2, 4},
      FetchingCandidate{3, 4}, FetchingCandidate{4, 4}};
  EXPECT_EQ(sink.events, want);
  EXPECT_EQ(searches_sent(),
            std::vector<std::string>{"type=release&format=Vinyl&q=Kestrel+Hum&per_page=50&page=1"});

  // A picked candidate comes from the fetched releases without another request.
  const std::size_t before = fake.request_count();
  const auto picked = candidate_release(list.releases, client(), 12);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->discogs_id, 12u);
  EXPECT_EQ(fake.request_count(), before);
  // Release 77 was in no search result, so candidate_release has to fetch it.
  serve_release(77, {300});
  EXPECT_EQ(candidate_release(list.releases, client(), 77)->discogs_id, 77u);
}

TEST_F(IdentifyTest, AutoAcceptOnlyForAClearBestMatch) {
  // One 300 s side; each candidate's listed length sets its mean difference.
  struct Case {
    std::string name;
    std::vector<std::vector<std::optional<int>>> releases;  // listed sides per candidate
    bool want;
  };
  // The best score may be at most 10 s, and the next scored candidate must be more than 3 s behind
  // it. So 7 and 10 fail while 7 and 11 pass. In the fourth row the sides are off by 10 and 11 s,
  // a mean of 10.5. Candidates without a score don't count as rivals, but one scored candidate is
  // needed.
  const std::vector<Case> cases = {
      {"7 s against 10 s: exactly 3 s apart is too close", {{307}, {310}}, false},
      {"7 s against 11 s", {{307}, {311}}, true},
      {"a best of exactly 10 s", {{310}, {314}}, true},
      {"a best of 10.5 s never", {{{310}, {411}}, {std::nullopt}}, false},
      {"an unscored candidate does not block", {{307}, {std::nullopt}}, true},
      {"no scored candidate", {{std::nullopt, 400}, {300, 400, 500}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < c.releases.size(); ++i) {
      ids.push_back(100 + i);
      // Each row uses the ids 100 and 101 again, so its releases replace those of the row before.
      serve_release(100 + i, c.releases[i]);
    }
    serve_search(ids);
    // Two-sided first candidates are compared with a recording per side.
    const auto recordings = c.releases[0].size() == 2
                                ? two_sides()
                                : test::recordings_of({two_sides().analyses[0]});
    const auto got = identify_release(client(), ReleaseQuery::free_text("x"), &recordings, sink);
    EXPECT_EQ(listed(got).auto_accept, c.want);
  }
  // Without recordings nothing is compared and nothing is accepted.
  serve_search({100, 101});
  const auto blind = identify_release(client(), ReleaseQuery::free_text("x"), nullptr, sink);
  EXPECT_FALSE(listed(blind).auto_accept);
  EXPECT_FALSE(listed(blind).candidates[0].match.has_value());
}

TEST_F(IdentifyTest, OnlyTenAreFetchedAndTheRestListed) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t id = 1; id <= 30; ++id) {
    ids.push_back(id);
    if (id != 4) serve_release(id, {300});  // 4 has gone from Discogs
  }
  serve_search(ids);
  const auto got = identify_release(client(), ReleaseQuery::catno("AC 12"), nullptr, sink);
  const auto& list = listed(got);
  // Release 4 is dropped once its fetch finds it gone, which leaves 29 of 30. The candidates past
  // the tenth are listed without a fetch.
  ASSERT_EQ(list.candidates.size(), 29u);
  // With 4 dropped, 5 moves up to index 3 and the first unfetched one, 11, to index 9.
  EXPECT_EQ(list.candidates[3].id, 5u);
  EXPECT_EQ(list.candidates[9].id, 11u);
  // The limit of ten counts attempts, not successes: ids 1 to 10 are tried, and the lost one is
  // not made up for by fetching 11.
  EXPECT_EQ(list.releases.size(), 9u);
  for (const auto& cand : list.candidates) EXPECT_FALSE(cand.match.has_value());
  EXPECT_EQ(fake.requests_to("/releases/11").size(), 0u);
  // A release that is gone is asked for only once.
  EXPECT_EQ(fake.requests_to("/releases/4").size(), 1u);
  EXPECT_EQ(std::get<SearchStarted>(sink.events.front()).query, "cat# \u201cAC 12\u201d");

  // With recordings the unfetched ones are marked as not compared.
  const auto recordings = test::recordings_of({two_sides().analyses[0]});
  const auto compared = identify_release(client(), ReleaseQuery::barcode("123"), &recordings, sink);
  EXPECT_EQ(describe_match(listed(compared).candidates.back().match), "not compared");
  // The fetched releases have one side of 300 s, just like the recording, so the best match is off
  // by nothing.
  EXPECT_EQ(describe_match(listed(compared).candidates.front().match), "\u00b10.0 s/side");
}

TEST_F(IdentifyTest, OneOrNoCandidateLeft) {
  const auto recordings = two_sides();
  struct Case {
    std::string name;
    std::vector<std::uint64_t> results;
    std::vector<std::uint64_t> existing;
    std::optional<std::uint64_t> want;  // Found OnlyMatch, else Gone
  };
  std::vector<std::uint64_t> eleven;
  for (std::uint64_t id = 1; id <= 11; ++id) eleven.push_back(id);
  // A single candidate left after the fetches is taken whatever its sides. In the last row only
  // the first ten are tried, so the eleventh, which does exist, does not help and the call fails
  // as if all were gone.
  const std::vector<Case> cases = {
      {"one result, even with the wrong side count", {7}, {7}, 7},
      {"one result still there among gone ones", {5, 6, 7}, {6}, 6},
      {"every result gone", {5, 6, 7}, {}, std::nullopt},
      {"eleven results, the first ten gone", eleven, {11}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own service, because an answer once served would stay: release 7 exists
    // in the first row and must be gone in the second.
    FakeDiscogs own;
    fake.stop();
    for (std::uint64_t id : c.results) {
      if (std::find(c.existing.begin(), c.existing.end(), id) != c.existing.end()) {
        // Three sides never fit the two recordings, so a release found here can't have been chosen
        // for its match.
        own.answer(fmt::format("/releases/{}", id), FakeAnswer::json(release_json(id, {300, 400, 500})));
      }
    }
    own.answer("/database/search", FakeAnswer::json(search_json(c.results)));
    discogs::ClientSettings s;
    s.base_url = own.base_url();
    s.token = "t";
    // Without a minimum interval the client need not wait between the up to eleven requests of a
    // row.
    s.min_interval = 0ms;
    const auto got = identify_release(discogs::build_client(std::move(s)),
                                      ReleaseQuery::free_text("x"), &recordings, sink);
    if (c.want) {
      EXPECT_EQ(found(got).release.discogs_id, *c.want);
      EXPECT_EQ(found(got).how.kind, HowFound::Kind::OnlyMatch);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "the releases Discogs found are no longer on Discogs");
    }
  }
}

TEST_F(IdentifyTest, FreeTextThatFindsNothingMayBeAReference) {
  // The search finds nothing for any text in this test, so each result below depends on whether
  // the text also reads as a reference.
  serve_search({});
  serve_release(1234, {300});
  const auto c = client();
  const auto ref = identify_release(c, ReleaseQuery::free_text("1234"), nullptr, sink);
  EXPECT_EQ(found(ref).how.kind, HowFound::Kind::TextWasReference);

  // The text is tried as a release id, but the service has no such release. The error then speaks
  // of the search, since the user typed a text and not a reference.
  const auto missing = identify_release(c, ReleaseQuery::free_text("4321"), nullptr, sink);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "nothing on Discogs matches \u201c4321\u201d");

  // Text that names a master gets the error for references, which says more than that nothing
  // matched.
  const auto master = identify_release(c, ReleaseQuery::free_text("m55"), nullptr, sink);
  ASSERT_FALSE(master.has_value());
  EXPECT_EQ(master.error().kind, IdentifyError::Kind::ReleaseRef);

  // These words can't be a reference, so the empty search is the whole answer.
  const auto words = identify_release(c, ReleaseQuery::free_text("no such"), nullptr, sink);
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error().kind, IdentifyError::Kind::NoMatches);

  // A barcode that finds nothing is never read as a release id.
  const auto barcode = identify_release(c, ReleaseQuery::barcode("1234"), nullptr, sink);
  ASSERT_FALSE(barcode.has_value());
  EXPECT_EQ(barcode.error().message(), "nothing on Discogs matches barcode 1234");
}

TEST_F(IdentifyTest, DiscogsFailuresAndCancelStopAtOnce) {
  fake.answer("/database/search", FakeAnswer::status_only(500, "boom"));
  const auto c = client();
  const auto failed = identify_release(c, ReleaseQuery::free_text("x"), nullptr, sink);
  ASSERT_FALSE(failed.has_value());
  // A failed search ends the call at once and is kept apart from a search that found nothing.
  EXPECT_EQ(failed.error().kind, IdentifyError::Kind::Discogs);
  EXPECT_EQ(failed.error().discogs.kind, discogs::DiscogsError::Kind::Http);

  serve_search({1, 2});
  serve_release(1, {300});
  serve_release(2, {300});
  // The flag is set before the call, so it must stop before the first candidate is fetched.
  sink.cancel = true;
  const auto cancelled = identify_release(c, ReleaseQuery::free_text("x"), nullptr, sink);
  ASSERT_FALSE(cancelled.has_value());
  // A cancel arrives as a kind of Discogs error, so callers must look there to tell it from a real
  // failure.
  EXPECT_EQ(cancelled.error().discogs.kind, discogs::DiscogsError::Kind::Cancelled);
  EXPECT_TRUE(fake.requests_to("/releases/1").empty());

  sink.cancel = false;
  // Release 1 is still served but 2 now fails. Unlike a release that is gone, which only drops out
  // of the list, a server error ends the whole call.
  fake.answer("/releases/2", FakeAnswer::status_only(503));
  const auto broken = identify_release(c, ReleaseQuery::free_text("x"), nullptr, sink);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().discogs.kind, discogs::DiscogsError::Kind::Http);
}

TEST_F(IdentifyTest, NothingGivenUsesSavedCutsThenNames) {
  test::TempFolder dir;
  const fs::path folder = dir / "Kestrel Hum - Lanterns (1979) [LP rip]";
  const fs::path a = folder / "Kestrel Hum - Lanterns - Side A.wav";
  const fs::path b = folder / "Kestrel Hum - Lanterns - Side B.wav";
  test::write_file(a, "side a");
  test::write_file(b, "side b");
  audio::AnalyzedRecordings recordings = two_sides();
  // The names to search for come from these paths, and the saved cuts are looked up next to them.
  recordings.paths = {a, b};
  const auto c = client();

  // An empty result for every search makes the call go through all its queries, so the message and
  // the request log show both, the file names first and then the folder.
  serve_search({});
  const auto none = identify_release(c, ReleaseQuery::nothing(), &recordings, sink);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "nothing on Discogs matches \u201cKestrel Hum Lanterns\u201d (from the file names) or "
            "\u201cKestrel Hum Lanterns 1979 LP\u201d (from the folder name)");
  EXPECT_EQ(searches_sent(),
            (std::vector<std::string>{
                "type=release&format=Vinyl&q=Kestrel+Hum+Lanterns&per_page=50&page=1",
                "type=release&format=Vinyl&q=Kestrel+Hum+Lanterns+1979+LP&per_page=50&page=1"}));

  // Saved cuts that still fit the recordings name the release; nothing is searched.
  const std::vector<fs::path> paths{a, b};
  auto saved = new_saved_cuts(555, paths, {});
  // The cuts are stored under the name made from the first recording, which is also the name the
  // result reports.
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(write_saved_cuts(saved_cuts_path(a), *saved).has_value());
  serve_release(555, {300, 400});
  // The two searches above are still in the log; clearing it makes the empty check below speak for
  // this call alone.
  fake.clear_requests();
  const auto from_saved = identify_release(c, ReleaseQuery::nothing(), &recordings, sink);
  EXPECT_EQ(found(from_saved).release.discogs_id, 555u);
  EXPECT_EQ(found(from_saved).how.kind, HowFound::Kind::FromSavedCuts);
  EXPECT_EQ(found(from_saved).how.saved_cuts_name,
            "Kestrel Hum - Lanterns - Side A.wav.varnalo.json");
  EXPECT_TRUE(searches_sent().empty());

  // Names that say nothing and no recordings at all.
  const fs::path plain = dir / "Side A";
  test::write_file(plain / "side1.wav", "x");
  test::write_file(plain / "side2.wav", "y");
  // Side A, side1 and side2 hold only side labels. After those are removed, neither the files nor
  // the folder leave a word to search for.
  recordings.paths = {plain / "side1.wav", plain / "side2.wav"};
  // The null entry stands for a call without recordings, which must end in the same message.
  const std::vector<const audio::AnalyzedRecordings*> runs{&recordings, nullptr};
  for (const audio::AnalyzedRecordings* recs : runs) {
    const auto nothing = identify_release(c, ReleaseQuery::nothing(), recs, sink);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().message(),
              "no release given, and nothing to search for in the file or folder names");
  }
}

TEST(NormalizeSearchText, WordsThatMakeASearch) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Signs and blanks separate words. A side, disc, LP or part label goes with its number or
  // letter, joined or apart, so side12 is dropped while side123 stays; without one the word stays,
  // as in Lanterns side. The word rip goes too. Then a single last character is dropped, but only
  // once, so Lanterns 2 3 keeps its 2. It is counted as a character and not in bytes, as the final
  // Ä shows. A text of one word stays.
  const std::vector<Case> cases = {
      {"Kestrel Hum - Lanterns - Side A", "Kestrel Hum Lanterns"},
      {"Kestrel Hum - Lanterns (1979) [LP rip]", "Kestrel Hum Lanterns 1979 LP"},
      {"Lanterns disc 2", "Lanterns"},
      {"03 Lanterns", "03 Lanterns"},
      {"Lanterns 2", "Lanterns"},
      {"Lanterns 2 3", "Lanterns 2"},
      {"Lanterns side", "Lanterns side"},
      {"Lanterns side2 sideb side12 lp1 disk12 part3 disc1", "Lanterns"},
      {"Lanterns side123 lp123 sidebb", "Lanterns side123 lp123 sidebb"},
      {"LP 12 Lanterns PART 3 Disk 4 x", "Lanterns"},
      {"Lanterns Side b RIP", "Lanterns"},
      {"Lanterns part one", "Lanterns part one"},
      {"Öl_und_Wasser–Ä", "Öl und Wasser"},
      {"Lanterns 1 9", "Lanterns 1"},
      {"side", "side"},
      {"...", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    // Joining with single spaces lets one comparison check the words, their order and their letter
    // case.
    for (const std::string& w : detail::normalize_search_text(c.name)) {
      joined += (joined.empty() ? "" : " ") + w;
    }
    EXPECT_EQ(joined, c.want);
  }
}

TEST(QueriesFromNames, CommonFileWordsThenTheFolder) {
  struct Case {
    std::string name;
    std::vector<fs::path> paths;
    std::vector<std::string> want;  // descriptions
  };
  // Only words found in every file name are kept, compared without regard to case and spelled as
  // in the first: Kestrel hum in the first row. Only the last extension is cut, so flac stays in
  // the second. A folder adds no query if nothing is left of its name, as with x, if it equals the
  // file text apart from case, or if it is given as two dots.
  const std::vector<Case> cases = {
      {"words common to every file, in the first one's case",
       {"/m/Misc/Kestrel hum Lanterns a.wav", "/m/Misc/kestrel HUM other.wav"},
       {"\u201cKestrel hum\u201d (from the file names)", "\u201cMisc\u201d (from the folder name)"}},
      {"one file: all its words", {"/m/x/Lanterns Live.flac.wav"},
       {"\u201cLanterns Live flac\u201d (from the file names)"}},
      {"a folder text equal to the file text is left out", {"/m/lanterns/Lanterns.wav"},
       {"\u201cLanterns\u201d (from the file names)"}},
      {"a leading dot is not an extension", {"/m/x/.Lanterns"},
       {"\u201cLanterns\u201d (from the file names)"}},
      {"no common words: the folder only", {"/m/Kestrel/a1 one.wav", "/m/Kestrel/b1 two.wav"},
       {"\u201cKestrel\u201d (from the folder name)"}},
      {"a folder given as ..", {"/m/Kestrel/../Lanterns.wav"},
       {"\u201cLanterns\u201d (from the file names)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const LabelledQuery& q : detail::queries_from_names(c.paths)) {
      // Queries made from names are plain text searches, never a catalogue number, barcode or
      // reference.
      EXPECT_EQ(q.query.kind, ReleaseQuery::Kind::Text);
      got.push_back(q.description);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(QueryConstructors, TrimOrCleanWhatTheUserTyped) {
  EXPECT_EQ(text_query("  Lanterns \t")->text, "Lanterns");
  EXPECT_EQ(text_query("  Lanterns \t")->kind, ReleaseQuery::Kind::Text);
  // The ideographic space U+3000 counts as blank too, so nothing is left and no query is made.
  EXPECT_FALSE(text_query(" \u3000 ").has_value());
  EXPECT_EQ(catno_query(" AC 12 ")->text, "AC 12");
  EXPECT_EQ(catno_query(" AC 12 ")->kind, ReleaseQuery::Kind::CatNo);
  EXPECT_FALSE(catno_query("").has_value());

  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Spaces and hyphens are taken out of a barcode and leading zeros kept, so 0123 stays four
  // characters long. Any other sign, a tab included, refuses the whole text instead of being
  // skipped, and so does a text with no digits left.
  const std::vector<Case> barcodes = {
      {"5 012345-678900", "5012345678900"}, {"0123", "0123"}, {" - - ", std::nullopt},
      {"12a3", std::nullopt},               {"12\t3", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : barcodes) {
    SCOPED_TRACE(c.text);
    const auto q = barcode_query(c.text);
    // This must stop the test on a mismatch, because the wanted text is dereferenced below
    // whenever a query was made.
    ASSERT_EQ(q.has_value(), c.want.has_value());
    if (q) {
      EXPECT_EQ(q->kind, ReleaseQuery::Kind::Barcode);
      EXPECT_EQ(q->text, *c.want);
    }
  }
}

TEST(DescribeMatch, Texts) {
  struct Case {
    std::optional<MatchQuality> match;
    std::string want;
  };
  // Scores are rounded to one decimal, so 2.26 reads 2.3. In side_count the listed sides come
  // first and the files second, and each number picks its own singular or plural. A candidate that
  // was never matched has an empty text, unlike one marked as not compared.
  const std::vector<Case> cases = {
      {MatchQuality::scored(2.26), "\u00b12.3 s/side"},
      {MatchQuality::scored(0), "\u00b10.0 s/side"},
      {MatchQuality::no_durations(), "no durations"},
      {MatchQuality::side_count(1, 2), "1 side for 2 files"},
      {MatchQuality::side_count(2, 1), "2 sides for 1 file"},
      {MatchQuality::not_compared(), "not compared"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describe_match(c.match), c.want);
  }
}

}  // namespace
}  // namespace varnalo::core

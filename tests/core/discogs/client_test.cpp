// The Discogs client against a fake service on 127.0.0.1: token placement, the outcome of
// every status, retries and their waits, pacing, the size limit and the redirect rules.
#include "core/discogs/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/version.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/quick_client.h"

namespace varnalo::core::discogs {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeDiscogs;

// Quick retries and no pacing unless a test asks for them.
ClientSettings quick(const FakeDiscogs& fake) {
  ClientSettings s = test::quick_client_settings(fake.base_url());
  // The cap also limits what a Retry-After header can ask for, so a test that needs a longer wait
  // has to raise it.
  s.backoff_max = 4ms;
  return s;
}

// A clock that moves only when the client sleeps or a test moves it.
struct FakeClock {
  // Atomic because client threads move the clock while the fake service reads it to stamp
  // arrivals.
  std::atomic<std::int64_t> at_ms{0};
  // Counts from the steady clock's epoch. The tests compare differences, so the value at the start
  // does not matter.
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at_ms.load()));
  }
  void advance(std::chrono::milliseconds d) { at_ms += d.count(); }
};

// quick() with the client and the server's arrival stamps on one fake clock that only the
// client's sleeps move: the gap between two arrivals is then exactly the waits between
// their starts, however long a loaded machine takes to connect.
ClientSettings on_one_clock(FakeDiscogs& fake, FakeClock& clock) {
  ClientSettings s = quick(fake);
  // The hooks hold the clock by reference, so it has to live for as long as the client makes
  // requests.
  s.clock = [&clock] { return clock.now(); };
  // Moves the clock in place of sleeping. Without this step the client would wait in real time
  // while its own clock stood still.
  s.retry_sleep = [&clock](std::chrono::milliseconds d) { clock.advance(d); };
  fake.stamp_arrivals_with([&clock] { return clock.now(); });
  return s;
}

// Without a given interval, the token decides the pacing: 1000 ms with one and 2400 ms without,
// which is 60 and 25 starts a minute. A given interval wins in both directions, whether shorter
// (50 ms) or longer (3000 ms).
TEST(BuildClient, StripsEveryTrailingSlashAndChoosesPacing) {
  struct Case {
    const char* name;
    std::string base;
    std::optional<std::string> token;
    std::optional<std::chrono::milliseconds> interval;
    std::string want_base;
    std::chrono::milliseconds want_interval;
  };
  const Case cases[] = {
      {"three slashes, token", "http://h:1///", "t", std::nullopt, "http://h:1", 1000ms},
      {"no slash, no token", "http://h:1", std::nullopt, std::nullopt, "http://h:1", 2400ms},
      {"only slashes", "///", std::nullopt, std::nullopt, "", 2400ms},
      {"given interval wins without token", "http://h/", std::nullopt, 50ms, "http://h", 50ms},
      {"given interval wins with token", "http://h", "t", 3000ms, "http://h", 3000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSettings s;
    s.base_url = c.base;
    s.token = c.token;
    s.min_interval = c.interval;
    const DiscogsClient client = build_client(std::move(s));
    EXPECT_EQ(client.base_url(), c.want_base);
    EXPECT_EQ(client.min_interval(), c.want_interval);
    EXPECT_EQ(client.token(), c.token);
  }
}

TEST(BuildClient, DefaultsAndUserAgent) {
  const DiscogsClient client = build_client(ClientSettings{});
  EXPECT_EQ(client.base_url(), "https://api.discogs.com");
  EXPECT_EQ(client.backoff_start(), 2000ms);
  EXPECT_EQ(client.backoff_max(), 60'000ms);
  // 50 times 1,048,576 bytes. The error text divides by the same unit, so this limit reads as 50
  // MB.
  EXPECT_EQ(client.max_body_bytes(), 52'428'800U);
  EXPECT_FALSE(client.cache().has_value());
  // Only the start is pinned: the program's name, its version and a secure web address, whose rest
  // is left open.
  EXPECT_TRUE(user_agent().starts_with("Varnalo/" + std::string(program_version) + " +https://")) << user_agent();
}

// The message is a single line: a control character from the service or the transport is written
// out as its code point. An empty HTTP body drops the colon as well as the text.
TEST(DiscogsErrorText, EveryVariant) {
  struct Case {
    DiscogsError error;
    std::string want;
  };
  // The size in the message is rounded down: one byte below 50 MiB reads as 49 MB, and 10 bytes as
  // 0 MB.
  const Case cases[] = {
      {DiscogsError::unauthorized(),
       "Discogs rejected the token (HTTP 401). Set a valid one with `varnalo config set discogs-token <token>`"},
      {DiscogsError::token_required(),
       "searching Discogs needs a token. Create one at https://www.discogs.com/settings/developers and set it "
       "with `varnalo config set discogs-token <token>`"},
      {DiscogsError::not_found("/releases/5"), "not found on Discogs: /releases/5"},
      {DiscogsError::rate_limited(), "Discogs rate limit still exceeded after 3 retries"},
      {DiscogsError::http(503, "busy"), "Discogs returned HTTP 503: busy"},
      {DiscogsError::http(503, ""), "Discogs returned HTTP 503"},
      {DiscogsError::http(400, "{\"message\": \"bad\nrequest\"}"),
       "Discogs returned HTTP 400: {\"message\": \"bad<U+000A>request\"}"},
      {DiscogsError::too_large(52'428'800), "Discogs response is too large (over 50 MB)"},
      {DiscogsError::too_large(52'428'799), "Discogs response is too large (over 49 MB)"},
      {DiscogsError::too_large(10), "Discogs response is too large (over 0 MB)"},
      {DiscogsError::network("Empty reply from server"), "network error talking to Discogs: Empty reply from server"},
      {DiscogsError::network("Could not resolve host: a\rb"), "network error talking to Discogs: Could not resolve host: a<U+000D>b"},
      {DiscogsError::parse("missing field `id`"), "unexpected response from Discogs: missing field `id`"},
      {DiscogsError::not_text("invalid utf-8 sequence of 1 bytes from index 3"),
       "Discogs sent a reply that is not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3"},
      {DiscogsError::cancelled(), "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(describe_discogs_error(c.error), c.want);
    // The chain adds no cause beyond the message, so both ways of printing an error give the same
    // text.
    EXPECT_EQ(c.error.chain().joined(), c.want);
  }
  // The debug form shows the empty body that the message leaves out.
  EXPECT_EQ(DiscogsError::http(503, "").debug(), R"(Http { status: 503, body: "" })");
}

TEST(ClientTokens, GoOnlyUnderTheBaseAddress) {
  FakeDiscogs api;
  FakeDiscogs images;
  api.answer("/releases/1", FakeAnswer::json("{}"));
  api.answer("/", FakeAnswer::json("{}"));
  images.answer("/img.jpg", FakeAnswer::bytes("\xFF\xD8\xFF"));
  ClientSettings s = quick(api);
  // The slashes are stripped when the client is built. Were they kept, the release address would
  // not match the base and the token would be missing.
  s.base_url = api.base_url() + "///";
  s.token = "s3cret";
  const DiscogsClient client = build_client(std::move(s));

  ASSERT_TRUE(get_with_retries(client, api.url("/releases/1")).has_value());
  ASSERT_TRUE(get_with_retries(client, api.base_url()).has_value());
  ASSERT_TRUE(get_with_retries(client, images.url("/img.jpg")).has_value());

  const auto got = api.requests();
  // Stops the test before the two entries are indexed below.
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].header("Authorization"), "Discogs token=s3cret");
  EXPECT_EQ(got[1].header("Authorization"), std::nullopt) << "the bare base address gets no token";
  const auto img = images.requests();
  ASSERT_EQ(img.size(), 1U);
  EXPECT_EQ(img[0].header("Authorization"), std::nullopt);
  for (const auto& r : got) EXPECT_EQ(r.header("User-Agent"), user_agent());
  EXPECT_EQ(img[0].header("User-Agent"), user_agent());
}

// The redirect leads to a second service. The first hop carries the token; the client has to drop
// it when it follows to the other address.
TEST(ClientTokens, NotSentWithoutTokenNorAfterARedirectToAnotherHost) {
  FakeDiscogs api;
  FakeDiscogs elsewhere;
  api.answer("/releases/9", FakeAnswer::redirect(elsewhere.url("/landing")));
  elsewhere.answer("/landing", FakeAnswer::json("moved"));
  ClientSettings s = quick(api);
  s.token = "s3cret";
  const DiscogsClient with_token = build_client(std::move(s));
  const DiscogsClient without_token = build_client(quick(api));

  auto body = get_with_retries(with_token, api.url("/releases/9"));
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, "moved");
  ASSERT_TRUE(get_with_retries(without_token, api.url("/releases/9")).has_value());

  const auto first = api.requests();
  // One request from each client, in order: the first sent the token, the second had none to send.
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].header("Authorization"), "Discogs token=s3cret");
  EXPECT_EQ(first[1].header("Authorization"), std::nullopt);
  // This loop would pass on an empty log, but the body `moved` checked above shows that the
  // landing page was reached.
  for (const auto& r : elsewhere.requests()) EXPECT_EQ(r.header("Authorization"), std::nullopt);
}

// A file address is refused both when asked for directly and when a web answer redirects to it.
// The refusal comes as a network error, not as content.
TEST(ClientProtocols, OnlyWebAddressesEvenThroughRedirects) {
  FakeDiscogs api;
  api.answer("/images/x.jpg", FakeAnswer::redirect("file:///etc/hostname"));
  const DiscogsClient client = build_client(quick(api));
  for (const std::string address : {api.url("/images/x.jpg"), std::string("file:///etc/hostname")}) {
    SCOPED_TRACE(address);
    auto got = get_with_retries(client, address);
    // gtest evaluates the streamed text only on failure, so `*got` is read just when there is a
    // value to show.
    ASSERT_FALSE(got.has_value()) << "read: " << *got;
    EXPECT_EQ(got.error().kind, DiscogsError::Kind::Network) << got.error().debug();
  }
}

// One row of the outcome table: what the service answers in turn, how many requests the client may
// make, and how the call ends.
struct OutcomeCase {
  const char* name;
  // Given in order, and the last one repeats: a single 503 answers all four attempts.
  std::vector<FakeAnswer> answers;
  // At most 4, the first try and three retries.
  std::size_t want_attempts;
  std::optional<std::string> want_body;  // a success
  std::string want_message;              // else the error's text; a trailing '*' matches any rest
};

// Retried are 429, the 5xx statuses and a dropped connection; the other error statuses end at the
// first answer. After the last attempt the latest error is the one reported, so a 503 followed by
// a 403 ends as the 403.
TEST(ClientOutcomes, EveryStatusRule) {
  // A body cut short means different things by status. With a success it is a network error and is
  // not tried again; with an error status the status still counts and the body is taken as empty,
  // as it is when not UTF-8.
  const std::vector<OutcomeCase> cases = {
      {"401 ends at once", {FakeAnswer::status_only(401, "nope")}, 1, std::nullopt,
       "Discogs rejected the token (HTTP 401). Set a valid one with `varnalo config set discogs-token <token>`"},
      {"404 names the path", {FakeAnswer::status_only(404, "gone")}, 1, std::nullopt,
       "not found on Discogs: /releases/5"},
      {"403 keeps its body", {FakeAnswer::status_only(403, "You are not allowed")}, 1, std::nullopt,
       "Discogs returned HTTP 403: You are not allowed"},
      {"400 is not retried", {FakeAnswer::status_only(400, "bad")}, 1, std::nullopt, "Discogs returned HTTP 400: bad"},
      {"503 on every attempt", {FakeAnswer::status_only(503, "busy")}, 4, std::nullopt,
       "Discogs returned HTTP 503: busy"},
      {"429 on every attempt", {FakeAnswer::status_only(429, "slow down")}, 4, std::nullopt,
       "Discogs rate limit still exceeded after 3 retries"},
      {"500 then success", {FakeAnswer::status_only(500), FakeAnswer::json("{\"id\":5}")}, 2, "{\"id\":5}", ""},
      {"429 then success", {FakeAnswer::status_only(429), FakeAnswer::json("ok")}, 2, "ok", ""},
      {"two drops then success", {FakeAnswer::dropped(), FakeAnswer::dropped(), FakeAnswer::json("ok")}, 3, "ok", ""},
      {"a drop every time", {FakeAnswer::dropped()}, 4, std::nullopt, "network error talking to Discogs: *"},
      {"a success body cut short is not retried", {FakeAnswer::short_body("{\"id\"", 100)}, 1, std::nullopt,
       "network error talking to Discogs: *"},
      {"a 503 body cut short counts as empty", {FakeAnswer::short_body("bu", 100, 503)}, 4, std::nullopt,
       "Discogs returned HTTP 503"},
      {"a 403 body that is not UTF-8 counts as empty", {FakeAnswer::status_only(403, "ab\xFF")}, 1, std::nullopt,
       "Discogs returned HTTP 403"},
      {"an error after a retried one replaces it", {FakeAnswer::status_only(503, "busy"), FakeAnswer::status_only(403, "no")},
       2, std::nullopt, "Discogs returned HTTP 403: no"},
      {"an empty success body", {FakeAnswer::json("")}, 1, "", ""},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so that the request count starts at zero.
    FakeDiscogs fake;
    fake.answer_sequence("/releases/5", c.answers);
    const DiscogsClient client = build_client(quick(fake));
    auto got = get_with_retries(client, fake.url("/releases/5"));
    EXPECT_EQ(fake.request_count(), c.want_attempts);
    if (c.want_body) {
      ASSERT_TRUE(got.has_value()) << got.error().debug();
      EXPECT_EQ(*got, *c.want_body);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().message();
    if (c.want_message.ends_with('*')) {
      const std::string prefix = c.want_message.substr(0, c.want_message.size() - 1);
      // The reason after the colon comes from the transport and its wording may vary, so the check
      // asks only that some text follows.
      EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
    } else {
      EXPECT_EQ(text, c.want_message);
    }
  }
}

TEST(ClientOutcomes, NetworkErrorWhenNothingListens) {
  std::string address;
  {
    // The inner block ends the service before the request is made, so the address is well formed
    // but nobody answers there.
    FakeDiscogs gone;
    address = gone.url("/releases/1");
  }
  ClientSettings s;
  s.base_url = "http://127.0.0.1:1";
  // These settings do not come from quick(), so without short waits the retries would take the
  // default 2, 4 and 8 seconds.
  s.backoff_start = 1ms;
  s.backoff_max = 1ms;
  s.min_interval = 0ms;
  const DiscogsClient client = build_client(std::move(s));
  auto got = get_with_retries(client, address);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DiscogsError::Kind::Network);
  EXPECT_TRUE(got.error().message().starts_with("network error talking to Discogs: ")) << got.error().message();
}

// Builds text from code points of 1 to 4 bytes, and its first `n` characters.
std::pair<std::string, std::string> mixed_text(std::size_t chars, std::size_t keep) {
  // Pieces of 1, 2, 3 and 4 bytes in turn: four characters take 10 bytes, so 200 take 500. A limit
  // that counted bytes would give a different text from one that counts characters.
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string all, kept;
  for (std::size_t i = 0; i < chars; ++i) {
    all += pieces[i % 4];
    if (i < keep) kept += pieces[i % 4];
  }
  return {all, kept};
}

// The error keeps whole characters, not bytes. A cut inside a character must neither leave half of
// it behind nor make the entire body count as bad text.
TEST(ClientErrorBody, KeepsTheFirst200CharactersWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const auto [mixed, mixed200] = mixed_text(300, 200);
  // One ASCII letter then four-byte characters: the byte cap falls inside the 201st.
  std::string emoji = "a", emoji200 = "a";
  // The 200 characters to keep take 1 + 199 * 4 = 797 bytes, and the 201st covers bytes 798 to
  // 801.
  for (int i = 0; i < 250; ++i) {
    emoji += "\xF0\x9F\x98\x80";
    // 199 and not 200, because the letter at the front is the first of the 200 characters.
    if (i < 199) emoji200 += "\xF0\x9F\x98\x80";
  }
  const Case cases[] = {
      {"300 mixed characters", mixed, mixed200},
      {"a four-byte character cut by the byte cap", emoji, emoji200},
      {"short body", "nope", "nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    fake.answer("/x", FakeAnswer::status_only(403, c.body));
    const DiscogsClient client = build_client(quick(fake));
    auto got = get_with_retries(client, fake.url("/x"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, DiscogsError::Kind::Http);
    EXPECT_EQ(got.error().status, 403);
    EXPECT_EQ(got.error().body, c.want);
  }
}

// An unfinished character at the end is forgiven only when the client itself cut the body there;
// then it is dropped and the rest kept. A bad byte anywhere else, or an unfinished end in a whole
// body, empties the text.
TEST(ClientErrorBody, TextOfAPossiblyCutBody) {
  struct Case {
    const char* name;
    std::string body;
    bool cut;
    std::string want;
  };
  const Case cases[] = {
      {"valid, whole", "fine", false, "fine"},
      {"a bad byte", "ok\xFFok", false, ""},
      {"ends inside a character, whole body", "ok\xE2\x82", false, ""},
      {"ends inside a character, cut by the cap", "ok\xE2\x82", true, "ok"},
      {"a bad byte before the cut", "o\xFFk\xE2\x82", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::error_body_text(c.body, c.cut), c.want);
  }
}

// The limit is inclusive: 2,097,152 bytes pass and 2,097,153 fail. The message names the limit, 2
// MB, and not the size of the answer.
TEST(ClientSizeLimit, ExactlyTheLimitPassesOneByteMoreIsTooLarge) {
  FakeDiscogs fake;
  // A 2 MiB limit: the rule is the same as for the default 50 MiB, without pushing
  // 100 MB through the fake server on a busy machine.
  const std::size_t limit = 2 * 1'048'576;
  fake.answer("/exact", FakeAnswer::bytes(std::string(limit, 'x')));
  fake.answer("/over", FakeAnswer::bytes(std::string(limit + 1, 'x')));
  ClientSettings s = quick(fake);
  s.max_body_bytes = limit;
  const DiscogsClient client = build_client(std::move(s));

  auto exact = get_with_retries(client, fake.url("/exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().debug();
  EXPECT_EQ(exact->size(), limit);

  auto over = get_with_retries(client, fake.url("/over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, DiscogsError::Kind::TooLarge);
  EXPECT_EQ(over.error().message(), "Discogs response is too large (over 2 MB)");
  EXPECT_EQ(fake.requests_to("/over").size(), 1U) << "too large is not retried";
}

// The value may have blanks around it, the no-break space included, and one plus sign before the
// digits. Fractions, negative numbers and the date form of the header give no value.
TEST(RetryAfter, WholeSecondsOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  // 18446744073709551615 is the largest 64-bit value and passes; one more gives no value instead
  // of wrapping round to 0.
  const Case cases[] = {
      {"5", 5},
      {" +7 ", 7},
      {"120", 120},
      {"\t0\r\n", 0},
      {"\xC2\xA0" "9", 9},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"1.5", std::nullopt},
      {"-1", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(detail::parse_retry_after(c.value), c.want);
  }
}

// The header value has blanks and a plus sign, so this also checks that the client puts it through
// the tolerant parser.
TEST(ClientWaits, RetryAfterIsHonoured) {
  FakeDiscogs fake;
  fake.answer_sequence("/r", {FakeAnswer::status_only(429).with_header("Retry-After", " +1 "), FakeAnswer::json("ok")});
  FakeClock clock;
  ClientSettings s = on_one_clock(fake, clock);
  // Raised because the cap of 4 ms from quick() would also cut the second that the header asks
  // for.
  s.backoff_max = 5000ms;
  const DiscogsClient client = build_client(std::move(s));
  ASSERT_TRUE(get_with_retries(client, fake.url("/r")).has_value());
  const auto gaps = test::arrival_gaps(fake.requests());
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_GE(gaps[0], 1000ms);
}

// Two rules in one run: the cap holds for a wait the service asked for, and such a wait still uses
// up a step of the back-off.
TEST(ClientWaits, RetryAfterIsCappedAndTheBackoffStillDoubles) {
  FakeDiscogs fake;
  // Without the cap the first wait would outlast the test run.
  fake.answer_sequence("/r", {FakeAnswer::status_only(429).with_header("Retry-After", "100000"),
                              FakeAnswer::status_only(503), FakeAnswer::json("ok")});
  FakeClock clock;
  ClientSettings s = on_one_clock(fake, clock);
  // The first wait is the 100000 s asked for, cut to 400 ms. The back-off moves from 200 to 400 ms
  // meanwhile, so the second wait is 400 ms; had it stood still, the second gap would be 200.
  s.backoff_start = 200ms;
  s.backoff_max = 400ms;
  const DiscogsClient client = build_client(std::move(s));
  ASSERT_TRUE(get_with_retries(client, fake.url("/r")).has_value());
  const auto gaps = test::arrival_gaps(fake.requests());
  ASSERT_EQ(gaps.size(), 2U);
  EXPECT_EQ(gaps[0], 400ms) << "the Retry-After wait, capped";
  EXPECT_EQ(gaps[1], 400ms) << "the back-off doubled after the Retry-After wait";
}

// A connection dropped without an answer follows the same back-off as an error status: 150 ms,
// then 300, both below the cap.
TEST(ClientWaits, BackoffDoublesBetweenTransportFailures) {
  FakeDiscogs fake;
  fake.answer_sequence("/r", {FakeAnswer::dropped(), FakeAnswer::dropped(), FakeAnswer::json("ok")});
  FakeClock clock;
  ClientSettings s = on_one_clock(fake, clock);
  s.backoff_start = 150ms;
  s.backoff_max = 1000ms;
  const DiscogsClient client = build_client(std::move(s));
  auto got = get_with_retries(client, fake.url("/r"));
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  const auto gaps = test::arrival_gaps(fake.requests());
  // Two gaps mean three recorded arrivals, so a request whose connection was dropped is logged
  // too.
  ASSERT_EQ(gaps.size(), 2U);
  EXPECT_EQ(gaps[0], 150ms);
  EXPECT_EQ(gaps[1], 300ms);
}

// The waits a client tells before they start, and the sleeps it then makes, in order.
struct WaitLog {
  std::vector<RetryWait> told;
  std::vector<std::chrono::milliseconds> slept;
  // One list for both hooks, as the two vectors above cannot show how notices and sleeps
  // alternate.
  std::vector<std::string> order;
};

// The default back-off with the sleeps taken out: waits of seconds cost the test nothing.
ClientSettings logged(const FakeDiscogs& fake, WaitLog& log) {
  // Starts from quick() to have no pacing, then puts back the default back-off that it shortened,
  // so that the real waits appear in the log.
  ClientSettings s = quick(fake);
  s.backoff_start = ClientSettings{}.backoff_start;
  s.backoff_max = ClientSettings{}.backoff_max;
  // Both hooks hold the log by reference, so it has to outlive the client.
  s.on_retry_wait = [&log](const RetryWait& w) {
    log.told.push_back(w);
    log.order.push_back("told");
  };
  s.retry_sleep = [&log](std::chrono::milliseconds d) {
    log.slept.push_back(d);
    log.order.push_back("slept");
  };
  return s;
}

// For each wait the client first calls on_retry_wait and then sleeps for exactly the time it told.
// A call that ends at its first answer does neither.
TEST(ClientWaits, EachWaitIsToldBeforeItStarts) {
  using R = RetryReason;
  struct Want {
    R reason;
    std::uint16_t status;
    std::chrono::milliseconds wait;
    unsigned next_try;
  };
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    std::vector<Want> want;
  };
  // The third case shows the two waits side by side: the header's 5 s are used as they are, and
  // the next wait is 4 s, because the back-off doubled from 2 s in the meantime.
  const std::vector<Case> cases = {
      {"503 on every try: the back-off doubles, no wait after the last",
       {FakeAnswer::status_only(503)},
       {{R::ServerError, 503, 2000ms, 2}, {R::ServerError, 503, 4000ms, 3}, {R::ServerError, 503, 8000ms, 4}}},
      {"a 429 asking for more than the longest wait",
       {FakeAnswer::status_only(429).with_header("Retry-After", "100000"), FakeAnswer::json("ok")},
       {{R::RateLimited, 429, 60'000ms, 2}}},
      {"a 429 with its own wait, then a 500 on the doubled back-off",
       {FakeAnswer::status_only(429).with_header("Retry-After", "5"), FakeAnswer::status_only(500),
        FakeAnswer::json("ok")},
       {{R::RateLimited, 429, 5000ms, 2}, {R::ServerError, 500, 4000ms, 3}}},
      {"a dropped connection", {FakeAnswer::dropped(), FakeAnswer::json("ok")}, {{R::ConnectionFailed, 0, 2000ms, 2}}},
      {"no retry, no wait", {FakeAnswer::status_only(404)}, {}},
      {"at once", {FakeAnswer::json("ok")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    fake.answer_sequence("/r", c.answers);
    WaitLog log;
    const DiscogsClient client = build_client(logged(fake, log));
    (void)get_with_retries(client, fake.url("/r"));
    // Stops here on a different number of notices, since the loop indexes the log by the expected
    // ones.
    ASSERT_EQ(log.told.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      const RetryWait& got = log.told[i];
      EXPECT_EQ(got.reason, c.want[i].reason);
      EXPECT_EQ(got.status, c.want[i].status);
      EXPECT_EQ(got.wait, c.want[i].wait);
      EXPECT_EQ(got.next_try, c.want[i].next_try);
      EXPECT_EQ(got.tries, 4U);
      EXPECT_EQ(got.time_limit, 30'000ms);
      EXPECT_EQ(got.request, log.told.front().request) << "one request, one number";
      EXPECT_EQ(log.slept[i], got.wait);
      // Each wait adds two entries, so wait i has its notice at 2 * i and its sleep right after.
      EXPECT_EQ(log.order[2 * i], "told");
      EXPECT_EQ(log.order[2 * i + 1], "slept");
    }
    // Catches a sleep that was made without being told.
    EXPECT_EQ(log.slept.size(), log.told.size());
  }
}

// Running out of time is retried with the usual back-off. All notices of one call share a request
// number, and the next call gets another.
TEST(ClientWaits, ATryThatRunsOutOfTimeIsToldAfterItAndEachRequestHasItsNumber) {
  FakeDiscogs fake;
  fake.answer_sequence("/r",
                       {FakeAnswer::json("late").after(800ms), FakeAnswer::status_only(503), FakeAnswer::json("ok")});
  WaitLog log;
  ClientSettings s = logged(fake, log);
  // Shorter than the 800 ms by which the first answer is delayed, so the first try has to time
  // out. The limit runs in real time here, as the log replaces the sleeps but not the clock.
  s.time_limit = 150ms;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> told_at;
  // The old hook is moved into the new one before the assignment takes place, so it still runs and
  // fills the log.
  s.on_retry_wait = [&told_at, start, log_it = std::move(s.on_retry_wait)](const RetryWait& w) {
    told_at.push_back(std::chrono::steady_clock::now() - start);
    log_it(w);
  };
  const DiscogsClient client = build_client(std::move(s));
  auto got = get_with_retries(client, fake.url("/r"));
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  ASSERT_EQ(log.told.size(), 2U);
  EXPECT_EQ(log.told[0].reason, RetryReason::TimedOut);
  EXPECT_EQ(log.told[0].time_limit, 150ms);
  EXPECT_EQ(log.told[0].wait, 2000ms);
  EXPECT_EQ(log.told[0].next_try, 2U);
  EXPECT_EQ(log.told[1].reason, RetryReason::ServerError);
  ASSERT_FALSE(told_at.empty());
  EXPECT_GE(told_at[0], 150ms) << "told once the time limit ran out";

  // The next request is another one.
  fake.answer_sequence("/s", {FakeAnswer::status_only(503), FakeAnswer::json("ok")});
  // A separate call, which adds the third notice; its number is compared with those of the first
  // call below.
  ASSERT_TRUE(get_with_retries(client, fake.url("/s")).has_value());
  ASSERT_EQ(log.told.size(), 3U);
  EXPECT_EQ(log.told[1].request, log.told[0].request);
  EXPECT_NE(log.told[2].request, log.told[0].request);
}

// Differs from a body that the server itself cuts short, which ends the call at once. Here the
// client's own limit cut it, so the try counts as a timeout and is repeated.
TEST(ClientWaits, ABodyCutOffByTheTimeLimitIsRetriedLikeAnyTimeout) {
  FakeDiscogs fake;
  // The server holds the connection after part of the body until the client lets it go.
  fake.answer_sequence("/r", {FakeAnswer::stalled_body("{\"id\"", 100), FakeAnswer::json("ok")});
  fake.answer_sequence("/s", {FakeAnswer::stalled_body("{\"id\"", 100)});
  WaitLog log;
  ClientSettings s = logged(fake, log);
  // Real time: the five stalled tries of this test, one for `/r` and four for `/s`, take about 1.5
  // s together.
  s.time_limit = 300ms;
  const DiscogsClient client = build_client(std::move(s));

  auto got = get_with_retries(client, fake.url("/r"));
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  EXPECT_EQ(*got, "ok");
  ASSERT_EQ(log.told.size(), 1U);
  EXPECT_EQ(log.told[0].reason, RetryReason::TimedOut);
  // The status stays 0 for a timeout, although part of an answer had already come.
  EXPECT_EQ(log.told[0].status, 0);
  EXPECT_EQ(log.told[0].next_try, 2U);

  auto failed = get_with_retries(client, fake.url("/s"));
  ASSERT_FALSE(failed.has_value());
  // A timeout on every try uses up all four attempts and ends as a network error.
  EXPECT_EQ(fake.requests_to("/s").size(), 4U);
  EXPECT_EQ(failed.error().kind, DiscogsError::Kind::Network) << failed.error().debug();
}

// The settings of logged() on a fake clock, which the sleeps move.
ClientSettings logged_on(const FakeDiscogs& fake, WaitLog& log, FakeClock& clock) {
  ClientSettings s = logged(fake, log);
  s.clock = [&clock] { return clock.now(); };
  // Logs the sleep first and then moves the clock, so the client finds the time passed that it
  // meant to wait.
  s.retry_sleep = [&clock, log_it = std::move(s.retry_sleep)](std::chrono::milliseconds d) {
    log_it(d);
    clock.advance(d);
  };
  return s;
}

// The wait is the longer of two: the back-off or Retry-After, and what is left until pacing allows
// the next start. A back-off of 2 s or a header of 0 or 1 s gives 2400 ms; a header of 3 s gives
// 3000 ms.
TEST(ClientWaits, TheWaitToldLastsUntilTheNextTryPacingIncluded) {
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    std::vector<std::chrono::milliseconds> want;
  };
  // No token: requests start at least 2.4 s apart, more than the first back-off.
  const std::vector<Case> cases = {
      {"503 on every try", {FakeAnswer::status_only(503)}, {2400ms, 4000ms, 8000ms}},
      {"a 429 that asks for no wait",
       {FakeAnswer::status_only(429).with_header("Retry-After", "0"), FakeAnswer::json("ok")},
       {2400ms}},
      {"a 429 that asks for 1 s",
       {FakeAnswer::status_only(429).with_header("Retry-After", "1"), FakeAnswer::json("ok")},
       {2400ms}},
      {"a 429 that asks for 3 s",
       {FakeAnswer::status_only(429).with_header("Retry-After", "3"), FakeAnswer::json("ok")},
       {3000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    fake.answer_sequence("/r", c.answers);
    WaitLog log;
    FakeClock clock;
    ClientSettings s = logged_on(fake, log, clock);
    // Clears the interval that quick() set, so that building the client picks the one for requests
    // without a token.
    s.min_interval = std::nullopt;
    const DiscogsClient client = build_client(std::move(s));
    (void)get_with_retries(client, fake.url("/r"));
    std::vector<std::chrono::milliseconds> told;
    for (const RetryWait& w : log.told) told.push_back(w.wait);
    EXPECT_EQ(told, c.want);
    // A second, shorter sleep for pacing would show up here as an extra entry.
    EXPECT_EQ(log.slept, c.want) << "the wait told is all the client sleeps: the pacing has nothing left";
  }
}

// A silent try is reported while it is still running, through the same hook as the waits. The
// notice is no wait: nothing sleeps and no new try starts because of it.
TEST(ClientWaits, ATryWithNoAnswerForFiveSecondsSaysSoOnce) {
  FakeDiscogs fake;
  WaitLog log;
  FakeClock clock;
  std::promise<void> told;
  int notices = 0;
  ClientSettings s = logged_on(fake, log, clock);
  s.on_retry_wait = [&told, &notices, log_it = std::move(s.on_retry_wait)](const RetryWait& w) {
    log_it(w);
    // A promise may be set once and throws the second time, so the counter lets only the first
    // notice through; a second one is caught by the count of the log.
    if (w.reason == RetryReason::NoAnswerYet && notices++ == 0) told.set_value();
  };
  // The answer is held until the client has said it waits, then a while longer, another
  // five seconds on its clock, so that a second notice would have its chance.
  auto hold = [&clock, seen = told.get_future().share()] {
    clock.advance(kNoAnswerToldAfter);
    // The limit on the wait keeps a client that says nothing from hanging the test; the checks
    // below then fail.
    if (seen.wait_for(20s) != std::future_status::ready) return;
    clock.advance(kNoAnswerToldAfter);
    // Real time, because the clock has already moved and the client now needs a chance to look at
    // it and speak again.
    std::this_thread::sleep_for(1000ms);
  };
  fake.answer_sequence("/r", {FakeAnswer::status_only(503).when_arrived(hold), FakeAnswer::json("ok")});
  const DiscogsClient client = build_client(std::move(s));

  auto got = get_with_retries(client, fake.url("/r"));
  ASSERT_TRUE(got.has_value()) << got.error().debug();
  ASSERT_EQ(log.told.size(), 2U);
  const RetryWait& notice = log.told[0];
  EXPECT_EQ(notice.reason, RetryReason::NoAnswerYet);
  EXPECT_EQ(notice.silent_for, 5000ms);
  // 30 s for the try less the 5 s of silence.
  EXPECT_EQ(notice.wait, 25'000ms) << "what is left of the time limit";
  EXPECT_EQ(notice.time_limit, 30'000ms);
  EXPECT_EQ(notice.next_try, 1U) << "the try running";
  EXPECT_EQ(notice.tries, 4U);
  EXPECT_EQ(log.told[1].reason, RetryReason::ServerError);
  // For a retry next_try is the try to come, whereas the notice above gives the one in progress.
  EXPECT_EQ(log.told[1].next_try, 2U);
  EXPECT_EQ(log.told[1].request, notice.request);
  // The notice has no sleep behind it; the retry after the 503 has one.
  EXPECT_EQ(log.order, (std::vector<std::string>{"told", "told", "slept"}));
  EXPECT_FALSE(notice.answer_begun);
}

// When the client first says it waits, on the fake clock; a held answer is let go then.
struct FirstNotice {
  std::promise<void> told;
  // Stays at -1 until a notice comes.
  std::int64_t at_ms = -1;

  // The settings with their notice hook also noting the first notice.
  ClientSettings watched(ClientSettings s, const WaitLog& log, const FakeClock& clock) {
    // Holds this object, the log and the clock by reference, so all three have to stay in place
    // while the client runs.
    s.on_retry_wait = [this, &log, &clock, log_it = std::move(s.on_retry_wait)](const RetryWait& w) {
      // The checks stand on both sides of the logging: an empty log before it marks the first
      // notice, and a size of 1 after it lets the promise be set a single time.
      if (log.told.empty()) at_ms = clock.at_ms.load();
      log_it(w);
      if (log.told.size() == 1) told.set_value();
    };
    return s;
  }
};

// The hook of an answer held where it stopped: its clock moves 5 s at a time until the
// client says it waits (a step taken before the client counted the bytes only makes the
// notice later), then 5 s more with time for a second notice to come.
std::function<void()> hold_until_told(FakeClock& clock, std::atomic<std::int64_t>& held_from_ms,
                                      std::shared_future<void> seen) {
  return [&clock, &held_from_ms, seen = std::move(seen)] {
    // Noted before the clock moves, so this is the moment of the last byte that the silence is
    // measured from.
    held_from_ms = clock.at_ms.load();
    // A bound of four steps, each waiting up to 3 s of real time, lets the answer go on even if
    // the client stays silent.
    for (int step = 0; step < 4 && seen.wait_for(0s) != std::future_status::ready; ++step) {
      clock.advance(kNoAnswerToldAfter);
      (void)seen.wait_for(3s);
    }
    clock.advance(kNoAnswerToldAfter);
    std::this_thread::sleep_for(1000ms);
  };
}

// A try that has received something can fall silent too. The count of silence starts again at the
// last byte, while the time limit goes on from the start of the try.
TEST(ClientWaits, ATryThatStopsReceivingForFiveSecondsSaysSoOnceWhateverCameBefore) {
  using Hold = FakeAnswer::HoldPoint;
  struct Case {
    const char* name;
    Hold at;
  };
  const Case cases[] = {
      {"after the status line", Hold::AfterStatusLine},
      {"after the headers", Hold::AfterHeaders},
      {"in the middle of the body", Hold::InBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    WaitLog log;
    FakeClock clock;
    FirstNotice first;
    ClientSettings s = first.watched(logged_on(fake, log, clock), log, clock);
    // The answer begins 2 s into the try and stops.
    std::atomic<std::int64_t> held_from_ms{-1};
    auto hold = hold_until_told(clock, held_from_ms, first.told.get_future().share());
    // The clock moves 2 s on arrival, before any byte is sent. This separates the start of the try
    // from the start of the silence, which would otherwise give the same numbers.
    fake.answer("/r", FakeAnswer::json(R"({"id": 1})").when_arrived([&clock] { clock.advance(2s); }).held(c.at, hold));
    const DiscogsClient client = build_client(std::move(s));

    auto got = get_with_retries(client, fake.url("/r"));
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(*got, R"({"id": 1})");
    EXPECT_EQ(log.told.size(), 1U) << "one notice, and no other try";
    // Leaves the case here, as the notice read next does not exist; the check above has already
    // recorded the failure.
    if (log.told.empty()) continue;
    const RetryWait& notice = log.told[0];
    EXPECT_EQ(notice.reason, RetryReason::NoAnswerYet);
    EXPECT_TRUE(notice.answer_begun);
    EXPECT_EQ(held_from_ms.load(), 2000);
    // The upper bound for the silence. If the first 5 s step brings the notice, the clock stands
    // at 7000: the silence is 5000 ms and 23000 ms of the time limit are left.
    const std::chrono::milliseconds since_last_byte(first.at_ms - held_from_ms.load());
    EXPECT_GE(notice.silent_for, kNoAnswerToldAfter);
    EXPECT_LE(notice.silent_for, since_last_byte) << "the silence counts from the last byte, not the try's start";
    EXPECT_EQ(notice.wait, 30'000ms - std::chrono::milliseconds(first.at_ms)) << "the time limit counts from the start";
    EXPECT_EQ(notice.next_try, 1U) << "the try running";
    EXPECT_EQ(log.order, (std::vector<std::string>{"told"}));
  }
}

// Bytes count as a sign of life even when they do not complete a line. A client that watched for
// whole lines would report silence in the middle of a slow one.
TEST(ClientWaits, SilenceCountsFromTheLastByteAlsoInALineNotYetEnded) {
  using Drip = FakeAnswer::Drip;
  struct Case {
    const char* name;
    Drip part;
    bool answer_begun;        // curl had a whole line before the silence
    bool redirected = false;  // the try began with a redirect, on a connection closed since
  };
  const Case cases[] = {
      {"half the status line", Drip::HalfTheStatusLine, false},
      {"the status line", Drip::StatusLine, true},
      {"a header line", Drip::FirstHeaderLine, true},
      {"part of the body", Drip::HalfTheBody, true},
      // Fewer bytes than the redirect's came, so they count only beside the closed connection's.
      {"half the status line after a redirect", Drip::HalfTheStatusLine, true, true},
  };
  // A byte comes every 4 s on the client's clock, more often than the 5 s a silence needs,
  // while a line takes far longer than that to end.
  constexpr auto kByteGap = 4000ms;
  // If the gap reached the silence limit, a notice between two bytes would be correct and the test
  // would prove nothing.
  static_assert(kByteGap < kNoAnswerToldAfter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    WaitLog log;
    FakeClock clock;
    FirstNotice first;
    ClientSettings s = first.watched(logged_on(fake, log, clock), log, clock);
    // Once the part is through, the answer stops.
    std::atomic<std::int64_t> held_from_ms{-1};
    auto hold = hold_until_told(clock, held_from_ms, first.told.get_future().share());
    const std::string body = R"({"id": 1, "title": "Synthetic Emotions"})";
    // The clock moves 4 s for each byte of the chosen part; the hold then begins and supplies the
    // real silence.
    fake.answer("/r", FakeAnswer::json(body).dripped(c.part, [&clock] { clock.advance(kByteGap); }, hold));
    fake.answer("/moved", FakeAnswer::redirect(fake.url("/r")));
    const DiscogsClient client = build_client(std::move(s));

    auto got = get_with_retries(client, fake.url(c.redirected ? "/moved" : "/r"));
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(*got, body);
    // Confirms that the try took the path meant for the case, since the answer is the same with
    // and without the redirect.
    EXPECT_EQ(fake.requests_to("/moved").size(), c.redirected ? 1U : 0U);
    EXPECT_EQ(log.told.size(), 1U) << "one notice, and no other try";
    if (log.told.empty()) continue;
    const RetryWait& notice = log.told[0];
    EXPECT_EQ(notice.reason, RetryReason::NoAnswerYet);
    // False when half a status line is all that came, as no line was complete. After a redirect it
    // is true, because the redirect's own lines had come in the same try.
    EXPECT_EQ(notice.answer_begun, c.answer_begun);
    // Four bytes at 4 s each make 16 s, well past the 5 s limit, so a client that counted from the
    // start of the try would have spoken too early.
    EXPECT_GE(held_from_ms.load(), 4 * kByteGap.count()) << "the part came in bytes";
    EXPECT_GE(first.at_ms, held_from_ms.load() + kNoAnswerToldAfter.count())
        << "nothing is told while bytes come, however long the line takes";
    const std::chrono::milliseconds since_last_byte(first.at_ms - held_from_ms.load());
    EXPECT_GE(notice.silent_for, kNoAnswerToldAfter);
    EXPECT_LE(notice.silent_for, since_last_byte);
    EXPECT_EQ(log.order, (std::vector<std::string>{"told"}));
  }
}

// The limiter keeps the start of the latest request in `last`. The first call records it without
// waiting; the second waits for the rest of the interval and then records its own.
TEST(Pacing, PaceRequestSpacesTheRecordedStarts) {
  RateLimiter limiter;
  limiter.min_interval = 200ms;
  pace_request(limiter);
  ASSERT_TRUE(limiter.last.has_value());
  // Copied, because the next call overwrites it.
  const auto first = *limiter.last;
  pace_request(limiter);
  EXPECT_GE(*limiter.last - first, 200ms);
}

TEST(Pacing, TheFirstRequestDoesNotWait) {
  // An hour-long interval would stop the test if the first request waited for it.
  RateLimiter limiter;
  limiter.min_interval = std::chrono::hours(1);
  pace_request(limiter);
  EXPECT_TRUE(limiter.last.has_value());

  // The same rule seen through a client: a new one has no earlier start to keep its distance from.
  FakeDiscogs fake;
  fake.answer("/r", FakeAnswer::json("ok"));
  ClientSettings s = quick(fake);
  s.min_interval = std::chrono::hours(1);
  const DiscogsClient client = build_client(std::move(s));
  EXPECT_TRUE(get_with_retries(client, fake.url("/r")).has_value());
}

// Every case makes two requests, either by two calls or by one call and its retry, and so has a
// single gap. Retries take their turn in the pacing like first tries.
TEST(Pacing, RequestsAndRetriesAreSpaced) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::vector<FakeAnswer> answers;
    int calls;
  };
  const Case cases[] = {
      {"two requests, token", "t", {FakeAnswer::json("ok")}, 2},
      {"two requests, no token", std::nullopt, {FakeAnswer::json("ok")}, 2},
      {"a retry", "t", {FakeAnswer::status_only(503), FakeAnswer::json("ok")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDiscogs fake;
    fake.answer_sequence("/r", c.answers);
    FakeClock clock;
    ClientSettings s = on_one_clock(fake, clock);
    s.token = c.token;
    // Given outright, so the token makes no difference. It is also far above the back-off of
    // quick(), so the gap of the retry is the pacing and comes to exactly 300 ms.
    s.min_interval = 300ms;
    const DiscogsClient client = build_client(std::move(s));
    for (int i = 0; i < c.calls; ++i) ASSERT_TRUE(get_with_retries(client, fake.url("/r")).has_value());
    const auto gaps = test::arrival_gaps(fake.requests());
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0], 300ms);
  }
}

// Three threads use one client, so the limiter has to hand out starts one after another: 0, 250
// and 500 ms on the clock. With a limiter for each thread, all three would start at 0.
TEST(Pacing, SharedBetweenThreads) {
  FakeDiscogs fake;
  fake.answer("/r", FakeAnswer::json("ok"));
  FakeClock clock;
  ClientSettings s = on_one_clock(fake, clock);
  s.min_interval = 250ms;
  // Each sleep here paces a start, the k-th after k starts: it lets those requests arrive
  // before the clock moves on, so that one of another thread still on its way is stamped
  // at its start.
  auto sleeps = std::make_shared<std::atomic<std::size_t>>(0);
  // The counter is held through a shared pointer, so every copy of this hook counts on the same
  // number.
  s.retry_sleep = [&fake, &clock, sleeps](std::chrono::milliseconds d) {
    const std::size_t started = ++*sleeps;
    // Taken from the real clock, since the fake one stands still while this loop waits. The
    // deadline keeps a lost request from hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (fake.request_count() < started && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    clock.advance(d);
  };
  const DiscogsClient client = build_client(std::move(s));
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all three calls
    // before the log is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] { EXPECT_TRUE(get_with_retries(client, fake.url("/r")).has_value()); });
    }
  }
  auto got = fake.requests();
  // The requests may be logged in another order than they were stamped, and a gap is taken between
  // neighbours, so they are put in order of arrival first.
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.arrival < b.arrival; });
  const auto gaps = test::arrival_gaps(got);
  ASSERT_EQ(gaps.size(), 2U);
  for (const auto gap : gaps) EXPECT_EQ(gap, 250ms);
}

}  // namespace
}  // namespace varnalo::core::discogs

// Release references, listed durations, page addresses and the attribution line.
#include "core/release_ref.h"

#include <gtest/gtest.h>

namespace varnalo::core {
namespace {

// One row of the table below. An id of 0 can stand for a refusal because the parser itself refuses
// "0" and "r0", so no accepted row ever expects 0.
struct RefCase {
  const char* input;
  std::uint64_t id;  // 0: refused
  // Read only when id is 0, like `carried`, so rows that parse can leave both out.
  ReleaseRefError::Kind kind = ReleaseRefError::Kind::Invalid;
  // The input as the error must hold it: trimmed at both ends but otherwise untouched. " M123 " is
  // carried as "M123", while "[m123]" keeps its brackets.
  const char* carried = "";
};

TEST(ParseReleaseRef, ReadsIdsReferencesAndAddresses) {
  using Kind = ReleaseRefError::Kind;
  // Some literals are split in two because a hex escape takes in as many hex digits as follow:
  // "\x80" joined to "42" would be read as one overlong escape. The largest id is
  // 18446744073709551615, which is 2^64 - 1, and one more is refused. In an address, a release
  // segment whose number is zero or too large is passed over, and a later usable one such as
  // /release/5 wins.
  const RefCase cases[] = {
      {"123", 123},
      {"  123  ", 123},
      {"r123", 123},
      {"R123", 123},
      {"[r123]", 123},
      {"[[r123]]", 123},
      {"+123", 123},
      {"r+123", 123},
      {"007", 7},
      {"\xe3\x80\x80" "42\xc2\xa0", 42},
      {"18446744073709551615", 18446744073709551615u},
      {"https://www.discogs.com/release/123-Some-Title", 123},
      {"https://www.discogs.com/RELEASE/123", 123},
      {"https://www.discogs.com/releases/123?x=1", 123},
      {"https://www.discogs.com/release/123#images", 123},
      {"release/42", 42},
      {"https://www.discogs.com/release/99999999999999999999/release/5", 5},
      {"https://www.discogs.com/release/0-Zero/release/6", 6},
      {"0", 0, Kind::Invalid, "0"},
      {"r0", 0, Kind::Invalid, "r0"},
      {"m0", 0, Kind::Invalid, "m0"},
      {"rr123", 0, Kind::Invalid, "rr123"},
      {"123abc", 0, Kind::Invalid, "123abc"},
      {"-123", 0, Kind::Invalid, "-123"},
      {"1 23", 0, Kind::Invalid, "1 23"},
      {"++123", 0, Kind::Invalid, "++123"},
      {"18446744073709551616", 0, Kind::Invalid, "18446744073709551616"},
      {"", 0, Kind::Invalid, ""},
      {" \t\xe2\x80\x83 ", 0, Kind::Invalid, ""},
      {"m123", 0, Kind::Master, "m123"},
      {" M123 ", 0, Kind::Master, "M123"},
      {"[m123]", 0, Kind::Master, "[m123]"},
      {"https://www.discogs.com/master/456", 0, Kind::Master, "https://www.discogs.com/master/456"},
      {"https://www.discogs.com/Masters/456-X", 0, Kind::Master, "https://www.discogs.com/Masters/456-X"},
      {"https://www.discogs.com/release/", 0, Kind::Invalid, "https://www.discogs.com/release/"},
      {"https://www.discogs.com/release/abc/789", 0, Kind::Invalid, "https://www.discogs.com/release/abc/789"},
      // Whichever of a master segment and a usable release segment comes first decides.
      {"/master/1/release/2", 0, Kind::Master, "/master/1/release/2"},
      {"/release/2/master/1", 2},
      {"/release/x/master/1", 0, Kind::Master, "/release/x/master/1"},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parse_release_ref(c.input);
    if (c.id != 0) {
      // ASSERT leaves the test here, before the next line would read a value that isn't there. The
      // streamed error() is evaluated only when the check fails, so it is not called on a success.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.id);
    } else {
      // The other way round: `*got` is streamed only if an id came back unexpectedly, and error()
      // below is reached only when there is one.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_EQ(got.error().text, c.carried);
    }
  }
}

TEST(ParseReleaseRef, MessagesNameTheTrimmedText) {
  EXPECT_EQ(parse_release_ref("foo").error().message(), "could not find a Discogs release ID in 'foo'");
  EXPECT_EQ(parse_release_ref(" m123 ").error().message(),
            "'m123' is a Discogs master, not a specific pressing. Open it on www.discogs.com and pick the release you own");
}

struct DurationCase {
  const char* input;
  // The expected seconds. Refusal needs an optional here, since 0 is a real answer: "0:00" reads
  // as 0.
  std::optional<std::uint64_t> want;
};

TEST(ParseDuration, ReadsMinutesSecondsAndHours) {
  // The leading part has no limit of 60, the parts after it do: "75:00" is 4500 s, but "1:60:00"
  // and "1:00:60" are refused. Three parts add up as in 1:02:03 = 3600 + 120 + 3 = 3723. At the
  // 64-bit edge, 307445734561825860 * 60 + 15 is exactly 2^64 - 1, and so is 5124095576030431 *
  // 3600 + 15; one more minute or hour overflows and gives nullopt.
  const DurationCase cases[] = {
      {"4:05", 245},
      {"1:02:03", 3723},
      {"60:00", 3600},
      {"75:00", 4500},
      {"3:5", 185},
      {"03:05", 185},
      {" 3:05 ", 185},
      {"0:00", 0},
      {"100:00:59", 360059},
      {"1:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1:00:60", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {":30", std::nullopt},
      {"3:", std::nullopt},
      {"+3:05", std::nullopt},
      {"-3:05", std::nullopt},
      {"3:05.5", std::nullopt},
      {"3: 05", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa3:05", std::nullopt},  // Arabic-Indic digit three
      // Minutes are unbounded, but the total must fit in 64 bits.
      {"307445734561825860:15", 18446744073709551615u},
      {"307445734561825861:00", std::nullopt},
      {"18446744073709551616:00", std::nullopt},
      {"5124095576030431:00:15", 18446744073709551615u},
      {"5124095576030432:00:00", std::nullopt},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_duration(c.input), c.want);
  }
}

// Hours appear from 3600 s on, and only then are minutes padded to two digits. The text read by
// parse_duration need not come back: "75:00" is 4500 s, which is written as "1:15:00".
TEST(FormatDuration, WritesMinutesOrHours) {
  const struct {
    std::uint64_t secs;
    const char* want;
  } cases[] = {{0, "0:00"},       {59, "0:59"},         {185, "3:05"},
               {3599, "59:59"},   {3600, "1:00:00"},    {3661, "1:01:01"},
               {4500, "1:15:00"}, {90000, "25:00:00"}, {18446744073709551615u, "5124095576030431:00:15"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(format_duration(c.secs), c.want);
  }
}

TEST(DiscogsAddresses, PageAddressAndAttribution) {
  // Digits are taken from the very start and stop at the first other character, so "x1" gives an
  // empty text rather than "1".
  EXPECT_EQ(leading_digits("123-Some-Title"), "123");
  EXPECT_EQ(leading_digits("x1"), "");
  EXPECT_EQ(release_page_url(5), "https://www.discogs.com/release/5");
  EXPECT_EQ(attribution_line(5), "Data provided by Discogs. https://www.discogs.com/release/5");
  // A page address reads back as its id.
  EXPECT_EQ(parse_release_ref(release_page_url(987654321)).value(), 987654321u);
}

}  // namespace
}  // namespace varnalo::core

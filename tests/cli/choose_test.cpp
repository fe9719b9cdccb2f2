// Release options read as a query, and the release picker driven by a scripted terminal.
#include "cli/choose.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace varnalo::cli {
namespace {

using core::discogs::Candidate;
using core::discogs::ReleaseQuery;
using review::Event;
using review::KeyCode;
using review::KeyEvent;
using review::KeyKind;

// These tests drive the release chooser at four levels. Release options go through
// release_query_from_args, single keys through picker_key, and drawing goes into an in-memory
// Frame that is read back as text. Last, run_picker ties keys and drawing together over a
// ScriptedTerminal that replays queued events. A PickerState carries the candidates and the
// selected row between these steps, and the helpers build it with ids that start at 1, so row
// index 9 holds release 10.
TEST(ReleaseQueryFromArgs, TakesTheFirstOptionSetAndRefusesEmptyOnes) {
  struct Case {
    const char* name;
    ReleaseArgs args;
    ReleaseQuery::Kind kind;
    // Holds the expected query text when ok is true, otherwise the whole joined error message. The
    // kind of a failing row is not compared.
    const char* text_or_error;
    bool ok;
  };
  // A reference keeps its spaces, while search and catalogue text lose theirs at both ends. A
  // barcode drops spaces and hyphens, so "0 12-34" becomes "01234", but its error quotes the input
  // as typed. No option at all succeeds with kind Nothing; an option that is set but blank is an
  // error.
  const Case cases[] = {
      {"release kept as typed", {" r123 ", {}, {}, {}}, ReleaseQuery::Kind::Reference, " r123 ", true},
      {"search trimmed", {{}, "  Artist - Title ", {}, {}}, ReleaseQuery::Kind::Text, "Artist - Title", true},
      {"barcode digits", {{}, {}, "0 12-34", {}}, ReleaseQuery::Kind::Barcode, "01234", true},
      {"catno trimmed", {{}, {}, {}, " AB 12 "}, ReleaseQuery::Kind::CatNo, "AB 12", true},
      {"nothing", {}, ReleaseQuery::Kind::Nothing, "", true},
      {"blank search", {{}, "   ", {}, {}}, ReleaseQuery::Kind::Nothing, "--search has nothing to search for", false},
      {"blank catno", {{}, {}, {}, "\t"}, ReleaseQuery::Kind::Nothing, "--catno has nothing to search for", false},
      {"barcode with a letter", {{}, {}, "12a4 ", {}}, ReleaseQuery::Kind::Nothing,
       "'12a4 ' is not a barcode: give its digits", false},
      {"empty barcode", {{}, {}, " - ", {}}, ReleaseQuery::Kind::Nothing, "' - ' is not a barcode: give its digits",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = release_query_from_args(c.args);
    // Must stop the test on a mismatch, because the branches below read the value or the error,
    // and only one of them exists.
    ASSERT_EQ(q.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(q->kind, c.kind);
      EXPECT_EQ(q->text, c.text_or_error);
    } else {
      EXPECT_EQ(q.error().joined(), c.text_or_error);
    }
  }
}

Candidate candidate(std::uint64_t id) {
  Candidate c;
  c.id = id;
  c.url = "https://www.discogs.com/release/" + std::to_string(id);
  c.title = "Art – LP " + std::to_string(id);
  c.format = "Vinyl";
  return c;
}

PickerState picker_of(std::size_t n) {
  PickerState s;
  for (std::size_t i = 1; i <= n; ++i) s.candidates.push_back(candidate(i));
  return s;
}

// The defaults describe a plain key press, so a test spells out only the character, control or
// kind it cares about.
KeyEvent key(KeyCode code, char32_t ch = 0, bool control = false, KeyKind kind = KeyKind::Press) {
  KeyEvent k;
  k.code = code;
  k.ch = ch;
  k.control = control;
  k.kind = kind;
  return k;
}

// picker_key changes the selection in place and returns what the loop should do next. With three
// rows, three Downs go 0, 1, 2 and then stay at 2.
TEST(PickerKey, MovesWithinTheListAndCancelsOnlyOnItsKeys) {
  PickerState s = picker_of(3);
  using detail::PickerStep;
  EXPECT_EQ(detail::picker_key(s, key(KeyCode::Up)), PickerStep::Stay);
  EXPECT_EQ(s.selected, 0U) << "Up at the first row";
  detail::picker_key(s, key(KeyCode::Down));
  detail::picker_key(s, key(KeyCode::Down));
  detail::picker_key(s, key(KeyCode::Down));
  EXPECT_EQ(s.selected, 2U) << "Down at the last row";
  detail::picker_key(s, key(KeyCode::Home));
  EXPECT_EQ(s.selected, 0U);
  detail::picker_key(s, key(KeyCode::End));
  EXPECT_EQ(s.selected, 2U);
  EXPECT_EQ(detail::picker_key(s, key(KeyCode::Enter)), PickerStep::Pick);

  struct Case {
    const char* name;
    KeyEvent k;
    PickerStep want;
  };
  // Letter case and the control flag both matter: q cancels with or without control, Q does not,
  // and c cancels only with control.
  const Case cases[] = {
      {"q", key(KeyCode::Char, U'q'), PickerStep::Cancel},
      {"ctrl+q", key(KeyCode::Char, U'q', true), PickerStep::Cancel},
      {"capital Q", key(KeyCode::Char, U'Q'), PickerStep::Stay},
      {"ctrl+c", key(KeyCode::Char, U'c', true), PickerStep::Cancel},
      {"c alone", key(KeyCode::Char, U'c'), PickerStep::Stay},
      {"esc", key(KeyCode::Esc), PickerStep::Cancel},
      {"tab", key(KeyCode::Tab), PickerStep::Stay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::picker_key(s, c.k), c.want);
  }

  // With no candidates, Enter must not pick row 0, and End must not use size() - 1, which wraps to
  // a huge index on an empty vector.
  PickerState empty;
  EXPECT_EQ(detail::picker_key(empty, key(KeyCode::Enter)), PickerStep::Stay) << "nothing to pick";
  detail::picker_key(empty, key(KeyCode::End));
  EXPECT_EQ(empty.selected, 0U);
}

TEST(DrawPicker, ScrollsToKeepTheSelectedRowOnScreen) {
  PickerState s = picker_of(10);
  s.selected = 9;  // End on a list of 10
  // Of the 8 rows, the heading, a blank line, the Discogs line and the key help take four. That
  // leaves rows 2 to 5 for candidates, so row 2 shows release 2 + 5 = 7.
  review::Frame frame(100, 8);
  draw_picker(frame, s);
  EXPECT_TRUE(frame.row_text(0).starts_with("Several Discogs releases match. Pick the pressing you recorded: "));
  EXPECT_EQ(frame.row_text(1), std::string(100, ' '));
  // Four visible rows: candidates 7 to 10, the selected one last.
  for (int row = 2; row <= 5; ++row) {
    const std::string id = std::to_string(row + 5);
    SCOPED_TRACE(row);
    const std::string text = frame.row_text(row);
    EXPECT_NE(text.find("Art – LP " + id + " · Vinyl"), std::string::npos) << text;
  }
  // rfind with position 0 can match only at the start of the row, so this tests for a prefix.
  EXPECT_EQ(frame.row_text(5).rfind("\u203a ", 0), 0U) << frame.row_text(5);
  EXPECT_EQ(frame.row_text(4).rfind("  ", 0), 0U);
  // The first and last columns are both checked, so the highlight has to span the full width and
  // not just the text.
  EXPECT_TRUE(frame.at(0, 5).style.reversed);
  EXPECT_TRUE(frame.at(99, 5).style.reversed);
  EXPECT_FALSE(frame.at(0, 4).style.reversed);
  // The link follows the selected candidate. The text is 60 columns wide, and 40 spaces fill the
  // frame's 100.
  EXPECT_EQ(frame.row_text(6), "Data provided by Discogs. https://www.discogs.com/release/10" + std::string(40, ' '));
  EXPECT_TRUE(frame.row_text(7).starts_with("\u2191\u2193 move  \u23ce pick  q cancel "));

  s.selected = 2;  // fits: no scrolling
  review::Frame top(100, 8);
  draw_picker(top, s);
  // The space after the 1 keeps this from matching "LP 10".
  EXPECT_NE(top.row_text(2).find("LP 1 "), std::string::npos);
  EXPECT_EQ(top.row_text(4).rfind("\u203a ", 0), 0U);
}

TEST(DrawPicker, MatchTextIsPaddedToEighteenAndLongLinesAreCut) {
  PickerState s = picker_of(1);
  s.candidates[0].match = core::discogs::MatchQuality::no_durations();
  review::Frame frame(30, 5);
  draw_picker(frame, s);
  // The marker takes 2 columns, the padded match text 18, a gap 1 and the title the last 9, which
  // makes 30 and cuts off the id.
  EXPECT_EQ(frame.row_text(2), "\u203a no durations       Art – LP ");
  // Three rows cannot hold the four fixed ones, so the picker leaves the frame blank.
  review::Frame tiny(30, 3);
  draw_picker(tiny, s);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(tiny.row_text(y), std::string(30, ' '));
}

// Plays back a list of events, then fails (as if the terminal went away).
class ScriptedTerminal final : public review::Terminal {
 public:
  ScriptedTerminal(int w, int h, std::deque<Event> events) : size_{w, h}, events_(std::move(events)) {}
  review::Size size() override { return size_; }
  std::expected<void, std::string> draw(const review::Frame& frame) override {
    // Keeps one row per draw: the Discogs line when the frame has room for it, else row 0, which
    // avoids a negative index on a very short frame. The number of entries is the number of draws.
    frames.push_back(frame.row_text(frame.height() >= 4 ? frame.height() - 2 : 0));
    return {};
  }
  std::expected<std::optional<Event>, std::string> poll_event(std::chrono::milliseconds) override {
    // An exhausted script returns an error, so a picker that has not finished stops instead of
    // polling forever.
    if (events_.empty()) return std::unexpected(std::string("input closed"));
    Event e = events_.front();
    events_.pop_front();
    // An Other event carrying the Function key is this script's mark for a timeout: a successful
    // poll with no event in it. It is already popped, so the next poll moves on.
    if (e.type == Event::Type::Other && e.key.code == KeyCode::Function) return std::optional<Event>();
    return e;
  }
  std::expected<void, std::string> restore() override { return {}; }
  std::vector<std::string> frames;

 private:
  review::Size size_;
  std::deque<Event> events_;
};

Event key_event(KeyEvent k) { return Event{Event::Type::Key, k}; }

TEST(RunPicker, PicksCancelsAndReportsFailures) {
  {
    PickerState s = picker_of(3);
    Event timeout{Event::Type::Other, key(KeyCode::Function)};  // a wait that ended without an event
    // The first Down selects row 1, the timeout and resize leave it there, the released Down is
    // ignored, the second Down selects row 2 and the repeated Enter picks it. Draws are the
    // initial one plus Down, resize, release and Down, so 5; Enter returns without drawing.
    ScriptedTerminal t(80, 3,
                       {key_event(key(KeyCode::Down)), timeout, Event{Event::Type::Resize, {}},
                        key_event(key(KeyCode::Down, 0, false, KeyKind::Release)), key_event(key(KeyCode::Down)),
                        key_event(key(KeyCode::Enter, 0, false, KeyKind::Repeat))});
    const auto picked = detail::run_picker(t, s);
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, std::optional<std::size_t>(2)) << "the release is ignored, the repeat counts";
    EXPECT_EQ(t.frames.size(), 5U) << "drawn first, then after each key, release and resize but not a timeout";
  }
  {
    PickerState s = picker_of(3);
    ScriptedTerminal t(80, 24, {key_event(key(KeyCode::Char, U'Q')), key_event(key(KeyCode::Esc))});
    const auto picked = detail::run_picker(t, s);
    ASSERT_TRUE(picked.has_value());
    // Cancelling is a success holding no index, distinct from the error a failed terminal gives.
    EXPECT_EQ(*picked, std::nullopt);
  }
  {
    PickerState s = picker_of(3);
    ScriptedTerminal t(80, 24, {});
    const auto picked = detail::run_picker(t, s);
    ASSERT_FALSE(picked.has_value());
    EXPECT_EQ(picked.error(), "input closed");
  }
}

}  // namespace
}  // namespace varnalo::cli

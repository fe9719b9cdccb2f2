// Strict JSON record reader over nlohmann's SAX parser: the parser checks syntax and
// builds a flat list of events, which the reader then walks field by field.
#include "core/json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.h"

namespace varnalo::core {

namespace {

// The whole text is parsed before anything is read from it: JsonReader::open runs nlohmann's SAX
// parser, EventCollector turns its callbacks into a flat vector of events, and the reader takes
// that vector over. From then on a single cursor, `next`, moves only forward. A typed read checks
// the event under the cursor and either steps past it or returns an error with the cursor left in
// place. Events carry byte offsets, which become line and column only when an error is built.
// Callbacks given to array and record share the same cursor, so each must consume exactly its own
// value.
enum class Ev : std::uint8_t {
  Null,
  Bool,
  Int,     // negative (or "-0"), fits int64
  Uint,    // non-negative, fits uint64
  BigInt,  // an integer past 64 bits; text holds it as written
  Float,   // text holds it as written
  String,
  Key,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
};

// The kind decides which payload is meaningful: `b` for Bool, `i` for Int, `u` for Uint, `text`
// for String and Key, and both `d` and `text` for BigInt and Float. The others keep their zero
// defaults.
struct Event {
  Event(Ev k, std::size_t at) : kind(k), offset(at) {}
  Ev kind;
  std::size_t offset;  // byte offset of (about) the end of the token
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  bool b = false;
  std::string text;
};

// An input iterator that remembers the furthest byte the parser has looked at, so that
// each event can be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share the pointer behind `seen`, so progress stays visible however the parser copies or
  // moves its iterators. The pointed-to variable must outlive the parse.
  TrackingIterator(const char* p, const char** seen) : p_(p), seen_(seen) {}
  reference operator*() const {
    *seen_ = p_;
    return *p_;
  }
  TrackingIterator& operator++() {
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++p_;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** seen_;
};

// Covers every byte a JSON number can contain, which is how number_end tells a number's last byte
// from the delimiter after it.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Tells an integer too large for 64 bits from a real float, since both arrive through
// number_float: "-12" passes, while "1.0", "1e3", "-" and an empty text do not.
bool is_plain_integer(std::string_view raw) {
  if (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  return !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the position is reported separately, so only the description is kept. The
// description may quote the bad bytes, so it is made valid text.
std::string parser_description(std::string_view what) {
  // Drops the bracketed exception tag. Number overflow comes as a different exception whose
  // message does not start with "parse error", so its text is kept whole after this step.
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (auto column = what.find("column "); column != std::string_view::npos) {
      if (auto colon = what.find(": ", column); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    } else if (auto colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  return to_utf8_lossy(what);
}

// The SAX handler: each callback returns true to go on and false to stop the parse. It owns
// neither the text nor the `seen` variable, so both must outlive it.
class EventCollector {
 public:
  using json = nlohmann::json;

  EventCollector(const char* begin, const char** seen, std::size_t depth_budget)
      : begin_(begin), seen_(seen), depth_budget_(depth_budget) {}

  bool null() { return scalar(Event(Ev::Null, here())); }
  bool boolean(bool value) {
    Event e(Ev::Bool, here());
    e.b = value;
    return scalar(std::move(e));
  }
  bool number_integer(json::number_integer_t value) {
    Event e(Ev::Int, number_end());
    e.i = value;
    return scalar(std::move(e));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Event e(Ev::Uint, number_end());
    e.u = value;
    return scalar(std::move(e));
  }
  bool number_float(json::number_float_t value, const std::string& raw) {
    // The parser falls back to a double for integers that do not fit 64 bits. 18446744073709551616
    // therefore becomes a BigInt with its digits kept in `text`, where the double alone would have
    // lost precision.
    Event e(is_plain_integer(raw) ? Ev::BigInt : Ev::Float, number_end());
    e.d = value;
    e.text = raw;
    return scalar(std::move(e));
  }
  bool string(std::string& value) {
    Event e(Ev::String, here());
    e.text = std::move(value);
    return scalar(std::move(e));
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON text format
  bool key(std::string& value) {
    Event e(Ev::Key, here());
    e.text = std::move(value);
    // A key does not go through scalar, because it can never complete the document by itself.
    events_.push_back(std::move(e));
    return true;
  }
  bool start_object(std::size_t) { return open(Ev::BeginObject); }
  bool end_object() { return close(Ev::EndObject); }
  bool start_array(std::size_t) { return open(Ev::BeginArray); }
  bool end_array() { return close(Ev::EndArray); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // `position` counts the bytes consumed, including the offending one, so one less is that
    // byte's zero-based offset.
    const std::size_t offset = position > 0 ? position - 1 : 0;
    // Once the top-level value is complete, any further error means that something follows it: `{}
    // x` is Trailing, while `{x` is Syntax.
    if (done_) {
      failure_ = {JsonError::Kind::Trailing, "", offset};
    } else {
      failure_ = {JsonError::Kind::Syntax, parser_description(ex.what()), offset};
    }
    return false;
  }

  struct Failure {
    JsonError::Kind kind;
    std::string text;
    std::size_t offset;
  };
  std::vector<Event>& events() { return events_; }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  // Zero-based offset of the last byte read, which for strings, literals and brackets is the
  // token's own last byte.
  std::size_t here() const { return static_cast<std::size_t>(*seen_ - begin_); }
  // The lexer reads one byte past a number; step back onto its last byte.
  std::size_t number_end() const {
    std::size_t at = here();
    // In `12,` the last byte read is the comma at 2, so the result is 1. A number at the very end
    // of the text has no byte after it to read, so the position already rests on its last digit
    // and must not move.
    if (at > 0 && !is_number_char(begin_[at])) --at;
    return at;
  }
  bool scalar(Event e) {
    events_.push_back(std::move(e));
    // A scalar outside any container is the whole document.
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool open(Ev kind) {
    // The limit is exclusive: a budget of 3 admits two nested containers and refuses the third.
    // Stopping here bounds the depth for whoever later walks the events recursively.
    if (++depth_ >= depth_budget_) {
      failure_ = {JsonError::Kind::TooDeep, "", here()};
      return false;
    }
    events_.push_back(Event(kind, here()));
    return true;
  }
  bool close(Ev kind) {
    events_.push_back(Event(kind, here()));
    // Closing the outermost container completes the document, which changes how parse_error
    // classifies what comes next.
    if (--depth_ == 0) done_ = true;
    return true;
  }

  const char* begin_;
  const char** seen_;
  std::size_t depth_budget_;
  std::size_t depth_ = 0;
  bool done_ = false;
  std::vector<Event> events_;
  std::optional<Failure> failure_;
};

// Quoting for error messages only: control characters are left as they are, unlike in json_string.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// "string \"1\"", "integer `-1`" and so on: what was found, for invalid type/value errors.
std::string describe(const Event& e) {
  switch (e.kind) {
    case Ev::Null:
      return "null";
    case Ev::Bool:
      return fmt::format("boolean `{}`", e.b ? "true" : "false");
    case Ev::Int:
      return fmt::format("integer `{}`", e.i);
    case Ev::Uint:
      return fmt::format("integer `{}`", e.u);
    case Ev::BigInt:
      return fmt::format("integer `{}`", e.text);
    case Ev::Float:
      return fmt::format("floating point `{}`", e.text);
    case Ev::String:
      return fmt::format("string {}", quote_text(e.text));
    case Ev::Key:
      return "key";
    case Ev::BeginObject:
      return "map";
    case Ev::BeginArray:
      return "sequence";
    case Ev::EndObject:
    case Ev::EndArray:
      return "end of container";
  }
  return "value";
}

}  // namespace

// `text` means something different for each kind: a full description for Syntax, a field name for
// missing and duplicate fields, and the part after a fixed prefix for the invalid kinds. Trailing
// and TooDeep do not use it.
std::string JsonError::message() const {
  std::string what;
  switch (kind) {
    case Kind::Syntax:
      what = text;
      break;
    case Kind::Trailing:
      what = "trailing characters";
      break;
    case Kind::TooDeep:
      what = "nesting too deep";
      break;
    case Kind::InvalidType:
      what = "invalid type: " + text;
      break;
    case Kind::InvalidValue:
      what = "invalid value: " + text;
      break;
    case Kind::MissingField:
      what = fmt::format("missing field `{}`", text);
      break;
    case Kind::DuplicateField:
      what = fmt::format("duplicate field `{}`", text);
      break;
    case Kind::InvalidLength:
      what = "invalid length " + text;
      break;
  }
  return fmt::format("{} at line {} column {}", what, line, column);
}

// Heap state behind JsonReader. `next` indexes `events`; references to events stay valid while
// reading, because the vector is not resized after open.
struct JsonReader::Impl {
  std::vector<Event> events;
  std::vector<std::size_t> newlines;  // offsets of every '\n', for line and column
  std::size_t next = 0;
  std::size_t end_offset = 0;

  // Reading past the document's one value is a broken invariant of the caller.
  Event& current() {
    if (next >= events.size()) throw std::logic_error("JsonReader: read past the end of the document");
    return events[next];
  }
  const Event& peek() const {
    if (next >= events.size()) throw std::logic_error("JsonReader: read past the end of the document");
    return events[next];
  }

  JsonError at(std::size_t offset, JsonError::Kind kind, std::string text) const {
    // Counts the newlines strictly before `offset`, so a newline byte itself belongs to the line
    // it ends. With a newline at 1 and offset 4, one newline lies before: the line is 2, it starts
    // at 2, and the column is 4 - 2 + 1 = 3. Columns count bytes, not characters.
    const auto before = std::lower_bound(newlines.begin(), newlines.end(), offset);
    const std::size_t line = static_cast<std::size_t>(before - newlines.begin()) + 1;
    const std::size_t line_start = before == newlines.begin() ? 0 : *std::prev(before) + 1;
    return JsonError{kind, std::move(text), line, offset - line_start + 1};
  }
  JsonError at_next(JsonError::Kind kind, std::string text) const {
    // With all events consumed there is nothing to point at, so the error is placed at the end of
    // the text.
    return at(next < events.size() ? events[next].offset : end_offset, kind, std::move(text));
  }
  JsonError invalid_type(std::string_view expected) const {
    return at_next(JsonError::Kind::InvalidType, fmt::format("found {}, expected {}", describe(peek()), expected));
  }
  JsonError invalid_value(std::string_view expected) const {
    return at_next(JsonError::Kind::InvalidValue, fmt::format("found {}, expected {}", describe(peek()), expected));
  }

  // Consumes one complete value and must be called with the cursor on its first event. A scalar
  // takes one pass; for `[1,[2]]` the depth goes 1, 1, 2, 2, 1, 0 and the loop stops just after
  // the outer bracket. Counting replaces recursion, so nesting costs no stack.
  void skip() {
    std::size_t depth = 0;
    do {
      const Ev kind = peek().kind;
      ++next;
      if (kind == Ev::BeginObject || kind == Ev::BeginArray) ++depth;
      if (kind == Ev::EndObject || kind == Ev::EndArray) --depth;
    } while (depth > 0);
  }

  // Unsigned integers up to `max`, described as `expected` in errors.
  JsonResult<std::uint64_t> unsigned_up_to(std::uint64_t max, std::string_view expected) {
    const Event& e = peek();
    switch (e.kind) {
      case Ev::Uint:
        // A number of the right sort but outside the range is an invalid value; only a non-number
        // is an invalid type. The same split holds in signed_within.
        if (e.u > max) return std::unexpected(invalid_value(expected));
        ++next;
        return e.u;
      case Ev::Int:
        // Int holds negative numbers and "-0", so zero is the one value here that an unsigned
        // field can take.
        if (e.i != 0) return std::unexpected(invalid_value(expected));
        ++next;
        return 0;
      case Ev::BigInt:
      case Ev::Float:
        return std::unexpected(invalid_value(expected));
      default:
        return std::unexpected(invalid_type(expected));
    }
  }

  JsonResult<std::int64_t> signed_within(std::int64_t min, std::int64_t max, std::string_view expected) {
    const Event& e = peek();
    switch (e.kind) {
      case Ev::Uint:
        // The comparison is made unsigned, because converting a large `e.u` to signed first could
        // turn it negative and let it through. This needs `max` to be non-negative, as it is for
        // the callers here.
        if (e.u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(expected));
        ++next;
        return static_cast<std::int64_t>(e.u);
      case Ev::Int:
        if (e.i < min || e.i > max) return std::unexpected(invalid_value(expected));
        ++next;
        return e.i;
      case Ev::BigInt:
      case Ev::Float:
        return std::unexpected(invalid_value(expected));
      default:
        return std::unexpected(invalid_type(expected));
    }
  }
};

JsonReader::JsonReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

// Newlines are collected before parsing so that a parse failure can already be given a line and
// column.
JsonResult<JsonReader> JsonReader::open(std::string_view text, std::size_t depth_budget) {
  auto impl = std::make_unique<Impl>();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') impl->newlines.push_back(i);
  }
  impl->end_offset = text.size();

  const char* begin = text.data();
  const char* seen = begin;
  EventCollector collector(begin, &seen, depth_budget);
  const bool ok = nlohmann::json::sax_parse(TrackingIterator(begin, &seen), TrackingIterator(begin + text.size(), &seen),
                                            &collector, nlohmann::json::input_format_t::json, /*strict=*/true,
                                            /*ignore_comments=*/false);
  // Nothing of a rejected document reaches the caller, even if the events before the error were
  // well formed.
  if (!ok || collector.failure()) {
    const auto& failure = collector.failure();
    if (!failure) return std::unexpected(impl->at(text.size(), JsonError::Kind::Syntax, "malformed JSON"));
    // The offset is clamped because an error at the end of input may be reported beyond the last
    // byte.
    return std::unexpected(impl->at(std::min(failure->offset, text.size()), failure->kind, failure->text));
  }
  // The events own their strings, so the reader no longer needs `text` once this returns. `seen`
  // and the collector end with this call.
  impl->events = std::move(collector.events());
  return JsonReader(std::move(impl));
}

JsonKind JsonReader::peek() const {
  switch (impl_->peek().kind) {
    case Ev::Null:
      return JsonKind::Null;
    case Ev::Bool:
      return JsonKind::Boolean;
    case Ev::Int:
    case Ev::Uint:
    case Ev::BigInt:
      return JsonKind::Integer;
    case Ev::Float:
      return JsonKind::Float;
    case Ev::String:
      return JsonKind::String;
    case Ev::BeginArray:
      return JsonKind::Array;
    case Ev::BeginObject:
      return JsonKind::Object;
    case Ev::Key:
    case Ev::EndObject:
    case Ev::EndArray:
      break;
  }
  // Keys and closing brackets are consumed by record and array themselves, so meeting one here
  // means the caller lost its place, not that the document is bad.
  throw std::logic_error("JsonReader::peek: no value here");
}

void JsonReader::skip() { impl_->skip(); }

// Any other value is left unread, so a caller can try this first and then read the value with its
// real type.
bool JsonReader::take_null() {
  if (impl_->peek().kind != Ev::Null) return false;
  ++impl_->next;
  return true;
}

JsonResult<std::string> JsonReader::string() {
  Event& e = impl_->current();
  if (e.kind != Ev::String) return std::unexpected(impl_->invalid_type("a string"));
  ++impl_->next;
  // Moves the text out instead of copying it. The cursor has already passed this event and does
  // not go back, so the emptied string is not read again.
  return std::move(e.text);
}

JsonResult<bool> JsonReader::boolean() {
  const Event& e = impl_->peek();
  if (e.kind != Ev::Bool) return std::unexpected(impl_->invalid_type("a boolean"));
  ++impl_->next;
  return e.b;
}

JsonResult<std::uint64_t> JsonReader::u64() {
  return impl_->unsigned_up_to(std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

JsonResult<std::uint32_t> JsonReader::u32() {
  // The range check comes before the narrowing cast below, so the cast cannot change the value.
  // The other narrow readers rely on the same order.
  auto v = impl_->unsigned_up_to(std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

JsonResult<std::uint16_t> JsonReader::u16() {
  auto v = impl_->unsigned_up_to(std::numeric_limits<std::uint16_t>::max(), "an unsigned 16-bit integer");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint16_t>(*v);
}

JsonResult<std::uint8_t> JsonReader::u8() {
  auto v = impl_->unsigned_up_to(std::numeric_limits<std::uint8_t>::max(), "an unsigned 8-bit integer");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint8_t>(*v);
}

JsonResult<std::int64_t> JsonReader::i64() {
  return impl_->signed_within(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                              "a signed 64-bit integer");
}

JsonResult<std::int32_t> JsonReader::i32() {
  auto v = impl_->signed_within(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                "a signed 32-bit integer");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::int32_t>(*v);
}

// Returns the number as decimal digits, so its size is not limited to 64 bits:
// 18446744073709551616 comes back unchanged. "-0" is normalised to "0", and other negatives are
// refused.
JsonResult<std::string> JsonReader::unsigned_digits() {
  constexpr std::string_view expected = "a non-negative integer";
  const Event& e = impl_->peek();
  switch (e.kind) {
    case Ev::Uint:
      ++impl_->next;
      return std::to_string(e.u);
    case Ev::Int:
      if (e.i != 0) return std::unexpected(impl_->invalid_value(expected));
      ++impl_->next;
      return std::string("0");
    case Ev::BigInt: {
      if (e.text.front() == '-') return std::unexpected(impl_->invalid_value(expected));
      // Leading zeros are not valid JSON, so the text is already the plain digits.
      ++impl_->next;
      return e.text;
    }
    case Ev::Float:
      return std::unexpected(impl_->invalid_value(expected));
    default:
      return std::unexpected(impl_->invalid_type(expected));
  }
}

// Accepts integers as well as floats. Integers beyond 2^53 may be rounded, as a double cannot hold
// all of them exactly.
JsonResult<double> JsonReader::number() {
  const Event& e = impl_->peek();
  switch (e.kind) {
    case Ev::Uint:
      ++impl_->next;
      return static_cast<double>(e.u);
    case Ev::Int:
      ++impl_->next;
      return static_cast<double>(e.i);
    case Ev::BigInt:
    case Ev::Float:
      ++impl_->next;
      return e.d;
    default:
      return std::unexpected(impl_->invalid_type("a number"));
  }
}

// `element` is called with the cursor on an element and must consume it entirely: one that reads
// nothing would be called forever, and one that stops partway would leave the rest to be taken for
// further elements. The first error ends the walk.
JsonResult<void> JsonReader::array(const std::function<JsonResult<void>(JsonReader&)>& element) {
  if (impl_->peek().kind != Ev::BeginArray) return std::unexpected(impl_->invalid_type("a sequence"));
  ++impl_->next;
  while (impl_->peek().kind != Ev::EndArray) {
    if (auto ok = element(*this); !ok) return ok;
  }
  ++impl_->next;
  return {};
}

// Reads a struct from either of two forms: an object with named fields in any order, or an array
// whose elements match `fields` by position. Since values are stored as they are read, an error
// can leave some of the fields already filled.
JsonResult<void> JsonReader::record(std::string_view name, std::initializer_list<JsonField> fields) {
  const std::size_t field_count = fields.size();
  const auto expectation = [&](std::size_t found) {
    return fmt::format("{}, expected struct {} with {} elements", found, name, field_count);
  };
  const Ev start = impl_->peek().kind;

  if (start == Ev::BeginArray) {
    ++impl_->next;
    std::size_t found = 0;
    for (; impl_->peek().kind != Ev::EndArray; ++found) {
      if (found < field_count) {
        if (auto ok = std::data(fields)[found].read(*this); !ok) return ok;
      } else {
        // Surplus elements are still walked so that the error can give the true count: three
        // elements for two fields give "invalid length 3, expected struct ... with 2 elements".
        impl_->skip();
      }
    }
    const std::size_t end = impl_->peek().offset;
    ++impl_->next;
    if (found > field_count) {
      return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
    }
    // A short array is accepted when all the fields it leaves out are optional. An absent required
    // field is reported at the closing bracket.
    for (std::size_t i = found; i < field_count; ++i) {
      if (std::data(fields)[i].required) {
        return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
      }
    }
    return {};
  }

  if (start != Ev::BeginObject) return std::unexpected(impl_->invalid_type(fmt::format("struct {}", name)));
  ++impl_->next;
  std::vector<bool> seen(field_count, false);
  while (impl_->peek().kind == Ev::Key) {
    const Event& key = impl_->peek();
    const auto* field = std::find_if(fields.begin(), fields.end(), [&](const JsonField& f) { return f.name == key.text; });
    if (field == fields.end()) {
      ++impl_->next;
      // An unknown key is passed over with its whole value, and may repeat without being a
      // duplicate.
      impl_->skip();
      continue;
    }
    const auto index = static_cast<std::size_t>(field - fields.begin());
    // Checked before the value is read, so a repeated key cannot overwrite what the first one
    // stored.
    if (seen[index]) return std::unexpected(impl_->at(key.offset, JsonError::Kind::DuplicateField, key.text));
    seen[index] = true;
    ++impl_->next;
    if (auto ok = field->read(*this); !ok) return ok;
  }
  const std::size_t end = impl_->peek().offset;
  ++impl_->next;  // the end of the object
  // Only the first missing field is reported, in the order of `fields` and not of the document.
  for (std::size_t i = 0; i < field_count; ++i) {
    const JsonField& f = std::data(fields)[i];
    if (f.required && !seen[i]) {
      return std::unexpected(impl_->at(end, JsonError::Kind::MissingField, std::string(f.name)));
    }
  }
  return {};
}

// Lets a caller report its own complaint. The position is that of the next unread event, so to
// point at a value the error must be made before that value is read.
JsonError JsonReader::error(JsonError::Kind kind, std::string text) const {
  return impl_->at_next(kind, std::move(text));
}

// Separate from assign so that the string is moved, not copied. As with the other overloads, `out`
// is untouched when the read fails.
JsonResult<void> read_json(JsonReader& r, std::string& out) {
  auto v = r.string();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

namespace {
template <class T, class F>
JsonResult<void> assign(T& out, F&& read) {
  auto v = read();
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}
}  // namespace

JsonResult<void> read_json(JsonReader& r, bool& out) { return assign(out, [&] { return r.boolean(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint64_t& out) { return assign(out, [&] { return r.u64(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint32_t& out) { return assign(out, [&] { return r.u32(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint16_t& out) { return assign(out, [&] { return r.u16(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint8_t& out) { return assign(out, [&] { return r.u8(); }); }
JsonResult<void> read_json(JsonReader& r, std::int64_t& out) { return assign(out, [&] { return r.i64(); }); }
JsonResult<void> read_json(JsonReader& r, std::int32_t& out) { return assign(out, [&] { return r.i32(); }); }
JsonResult<void> read_json(JsonReader& r, double& out) { return assign(out, [&] { return r.number(); }); }

// Produces a complete JSON string literal, quotes included. Bytes from 0x20 up, other than the
// quote and backslash, pass through unchanged, so the result is valid UTF-8 only if the input is.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Without this conversion, bytes of 0x80 and above would be negative where char is signed, and
    // would be taken for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace varnalo::core

// Strict JSON record reader over nlohmann's SAX parser: the parser checks syntax and
// writes a compact log of events, which the reader then walks field by field.
#include "core/base/json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/quoted.h"
#include "core/base/text.h"

namespace varnalo::core {

namespace {

enum class Ev : std::uint8_t {
  Null,
  Bool,
  Int,     // negative (or "-0"), fits int64
  Uint,    // non-negative, fits uint64
  BigInt,  // an integer past 64 bits; its text is the number as written
  Float,   // its text is the number as written
  String,
  Key,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
};

// Numbers of any kind; a number field given another kind has the wrong type, one given a
// number out of its range the wrong value.
bool is_number(Ev kind) {
  switch (kind) {
    case Ev::Int:
    case Ev::Uint:
    case Ev::BigInt:
    case Ev::Float:
      return true;
    case Ev::Null:
    case Ev::Bool:
    case Ev::String:
    case Ev::Key:
    case Ev::BeginObject:
    case Ev::EndObject:
    case Ev::BeginArray:
    case Ev::EndArray:
      return false;
  }
  return false;
}

// The events of a document as a byte log, a few bytes per token: a tag byte (the kind,
// and a flag), the change of the offset from the event before as a variable-length
// number, then the payload: a variable-length number for Int and Uint; for BigInt and
// Float the 8 bytes of the double and the length of the number's text; for String and
// Key the length of the text. A text is read back from the document where it stands
// there as it is; else (the flag set) its bytes follow inline. Bool keeps its value in
// the flag.
//
// The log grows in fixed blocks, so it is never copied while it grows: the peak stays a
// small multiple of the document's size, whatever its shape.
class EventLog {
 public:
  static constexpr unsigned char kFlag = 0x80;

  void byte(unsigned char b) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlock));
    blocks_[size_ / kBlock][size_ % kBlock] = b;
    ++size_;
  }
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) byte(p[i]);
  }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      byte(static_cast<unsigned char>(v | 0x80));
      v >>= 7;
    }
    byte(static_cast<unsigned char>(v));
  }

  std::size_t size() const { return size_; }
  unsigned char at(std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::uint64_t read_varint(std::size_t& i) const {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = at(i++);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  void read(std::size_t i, void* out, std::size_t n) const {
    auto* p = static_cast<unsigned char*>(out);
    for (std::size_t k = 0; k < n; ++k) p[k] = at(i + k);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t size_ = 0;
};

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// One event read back from the log.
struct Event {
  Ev kind = Ev::Null;
  std::size_t offset = 0;  // byte offset of (about) the end of the token
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  // The event's text (BigInt, Float, String, Key): in the log, or in the document.
  bool text_in_log = false;
  std::size_t text_at = 0;
  std::size_t text_size = 0;
  std::size_t end = 0;  // log position of the next event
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

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_plain_integer(std::string_view raw) {
  if (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  return !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the position is reported separately, so only the description is kept. The
// description may quote the bad bytes, so it is made valid text.
std::string parser_description(std::string_view what) {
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

class EventCollector {
 public:
  using json = nlohmann::json;

  EventCollector(std::string_view text, const char** seen, std::size_t depth_budget)
      : text_(text), seen_(seen), depth_budget_(depth_budget) {}

  bool null() { return scalar(Ev::Null, here()); }
  bool boolean(bool value) { return scalar(Ev::Bool, here(), value); }
  bool number_integer(json::number_integer_t value) {
    head(Ev::Int, number_end());
    log_.varint(zigzag(value));
    return done_at_top();
  }
  bool number_unsigned(json::number_unsigned_t value) {
    head(Ev::Uint, number_end());
    log_.varint(value);
    return done_at_top();
  }
  bool number_float(json::number_float_t value, const std::string& raw) {
    const std::size_t end = number_end();
    // The text is read back from the document where it stands there as written.
    const bool in_doc = raw.size() <= end + 1 && text_.substr(end + 1 - raw.size(), raw.size()) == raw;
    head(is_plain_integer(raw) ? Ev::BigInt : Ev::Float, end, !in_doc);
    log_.bytes(&value, sizeof value);
    log_.varint(raw.size());
    if (!in_doc) log_.bytes(raw.data(), raw.size());
    return done_at_top();
  }
  bool string(std::string& value) {
    text_event(Ev::String, value);
    return done_at_top();
  }
  bool binary(json::binary_t&) { return false; }  // never produced by the JSON text format
  bool key(std::string& value) {
    text_event(Ev::Key, value);
    return true;
  }
  bool start_object(std::size_t) { return open(Ev::BeginObject); }
  bool end_object() { return close(Ev::EndObject); }
  bool start_array(std::size_t) { return open(Ev::BeginArray); }
  bool end_array() { return close(Ev::EndArray); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    const std::size_t offset = position > 0 ? position - 1 : 0;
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
  EventLog& log() { return log_; }
  const std::optional<Failure>& failure() const { return failure_; }

 private:
  std::size_t here() const { return static_cast<std::size_t>(*seen_ - text_.data()); }
  // The lexer reads one byte past a number; step back onto its last byte.
  std::size_t number_end() const {
    std::size_t at = here();
    if (at > 0 && (at >= text_.size() || !is_number_char(text_[at]))) --at;
    return at;
  }
  void head(Ev kind, std::size_t offset, bool flag = false) {
    log_.byte(static_cast<unsigned char>(static_cast<unsigned char>(kind) | (flag ? EventLog::kFlag : 0)));
    log_.varint(zigzag(static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(last_offset_)));
    last_offset_ = offset;
  }
  // The parser reports a string right after its closing quote: a string without escapes
  // stands just before it in the document, and is read back from there.
  void text_event(Ev kind, const std::string& value) {
    const std::size_t quote = here();
    const bool in_doc = value.size() <= quote && text_.substr(quote - value.size(), value.size()) == value;
    head(kind, quote, !in_doc);
    log_.varint(value.size());
    if (!in_doc) log_.bytes(value.data(), value.size());
  }
  bool done_at_top() {
    if (depth_ == 0) done_ = true;
    return true;
  }
  bool scalar(Ev kind, std::size_t offset, bool flag = false) {
    head(kind, offset, flag);
    return done_at_top();
  }
  bool open(Ev kind) {
    if (++depth_ >= depth_budget_) {
      failure_ = {JsonError::Kind::TooDeep, "", here()};
      return false;
    }
    head(kind, here());
    return true;
  }
  bool close(Ev kind) {
    head(kind, here());
    if (--depth_ == 0) done_ = true;
    return true;
  }

  std::string_view text_;
  const char** seen_;
  std::size_t depth_budget_;
  std::size_t depth_ = 0;
  std::size_t last_offset_ = 0;
  bool done_ = false;
  EventLog log_;
  std::optional<Failure> failure_;
};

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
std::string describe(const Event& e, const std::string& text) {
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
      return fmt::format("integer `{}`", text);
    case Ev::Float:
      return fmt::format("floating point `{}`", text);
    case Ev::String:
      return fmt::format("string {}", quote_text(text));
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

struct JsonReader::Impl {
  std::string_view source;  // the document, which outlives the reader
  EventLog log;
  std::size_t pos = 0;          // log position of the next event
  std::size_t last_offset = 0;  // offset of the event before it
  Event current;                // the next event, once decoded
  bool decoded = false;

  // Reading past the document's one value is a broken invariant of the caller.
  const Event& peek() {
    if (decoded) return current;
    if (pos >= log.size()) throw std::logic_error("JsonReader: read past the end of the document");
    std::size_t i = pos;
    const unsigned char tag = log.at(i++);
    Event e;
    e.kind = static_cast<Ev>(tag & ~EventLog::kFlag);
    const bool flag = (tag & EventLog::kFlag) != 0;
    e.offset = static_cast<std::size_t>(static_cast<std::int64_t>(last_offset) + unzigzag(log.read_varint(i)));
    switch (e.kind) {
      case Ev::Bool:
        e.b = flag;
        break;
      case Ev::Int:
        e.i = unzigzag(log.read_varint(i));
        break;
      case Ev::Uint:
        e.u = log.read_varint(i);
        break;
      case Ev::BigInt:
      case Ev::Float:
        log.read(i, &e.d, sizeof e.d);
        i += sizeof e.d;
        e.text_size = static_cast<std::size_t>(log.read_varint(i));
        e.text_in_log = flag;
        e.text_at = flag ? i : e.offset + 1 - e.text_size;
        if (flag) i += e.text_size;
        break;
      case Ev::String:
      case Ev::Key:
        e.text_size = static_cast<std::size_t>(log.read_varint(i));
        e.text_in_log = flag;
        e.text_at = flag ? i : e.offset - e.text_size;
        if (flag) i += e.text_size;
        break;
      case Ev::Null:
      case Ev::BeginObject:
      case Ev::EndObject:
      case Ev::BeginArray:
      case Ev::EndArray:
        break;
    }
    e.end = i;
    current = e;
    decoded = true;
    return current;
  }
  void advance() {
    const Event& e = peek();
    pos = e.end;
    last_offset = e.offset;
    decoded = false;
  }
  std::string text(const Event& e) const {
    if (!e.text_in_log) return std::string(source.substr(e.text_at, e.text_size));
    std::string out(e.text_size, '\0');
    log.read(e.text_at, out.data(), out.size());
    return out;
  }

  JsonError at(std::size_t offset, JsonError::Kind kind, std::string text) const {
    const std::string_view before = source.substr(0, offset);
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    return JsonError{kind, std::move(text), line, offset - line_start + 1};
  }
  JsonError at_next(JsonError::Kind kind, std::string text) {
    return at(pos < log.size() ? peek().offset : source.size(), kind, std::move(text));
  }
  JsonError found(JsonError::Kind kind, std::string_view expected) {
    const Event& e = peek();
    return at_next(kind, fmt::format("found {}, expected {}", describe(e, text(e)), expected));
  }
  JsonError invalid_type(std::string_view expected) { return found(JsonError::Kind::InvalidType, expected); }
  JsonError invalid_value(std::string_view expected) { return found(JsonError::Kind::InvalidValue, expected); }

  void skip() {
    std::size_t depth = 0;
    do {
      const Ev kind = peek().kind;
      advance();
      if (kind == Ev::BeginObject || kind == Ev::BeginArray) ++depth;
      if (kind == Ev::EndObject || kind == Ev::EndArray) --depth;
    } while (depth > 0);
  }

  // Unsigned integers up to `max`, described as `expected` in errors.
  JsonResult<std::uint64_t> unsigned_up_to(std::uint64_t max, std::string_view expected) {
    const Event e = peek();
    if (!is_number(e.kind)) return std::unexpected(invalid_type(expected));
    if (e.kind == Ev::Uint && e.u <= max) {
      advance();
      return e.u;
    }
    if (e.kind == Ev::Int && e.i == 0) {  // "-0"
      advance();
      return 0;
    }
    return std::unexpected(invalid_value(expected));
  }

  JsonResult<std::int64_t> signed_within(std::int64_t min, std::int64_t max, std::string_view expected) {
    const Event e = peek();
    if (!is_number(e.kind)) return std::unexpected(invalid_type(expected));
    if (e.kind == Ev::Uint && e.u <= static_cast<std::uint64_t>(max)) {
      advance();
      return static_cast<std::int64_t>(e.u);
    }
    if (e.kind == Ev::Int && e.i >= min && e.i <= max) {
      advance();
      return e.i;
    }
    return std::unexpected(invalid_value(expected));
  }
};

JsonReader::JsonReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

JsonResult<JsonReader> JsonReader::open(std::string_view text, std::size_t depth_budget) {
  auto impl = std::make_unique<Impl>();
  impl->source = text;

  const char* begin = text.data();
  const char* seen = begin;
  EventCollector collector(text, &seen, depth_budget);
  const bool ok = nlohmann::json::sax_parse(TrackingIterator(begin, &seen), TrackingIterator(begin + text.size(), &seen),
                                            &collector, nlohmann::json::input_format_t::json, /*strict=*/true,
                                            /*ignore_comments=*/false);
  if (!ok || collector.failure()) {
    const auto& failure = collector.failure();
    if (!failure) return std::unexpected(impl->at(text.size(), JsonError::Kind::Syntax, "malformed JSON"));
    return std::unexpected(impl->at(std::min(failure->offset, text.size()), failure->kind, failure->text));
  }
  // The parser ends its input at a NUL byte. Within the value that is malformed text, so
  // a NUL in a document that parsed stands after its value: trailing text, like any other.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(impl->at(nul, JsonError::Kind::Trailing, ""));
  }
  impl->log = std::move(collector.log());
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
  throw std::logic_error("JsonReader::peek: no value here");
}

void JsonReader::skip() { impl_->skip(); }

bool JsonReader::take_null() {
  if (impl_->peek().kind != Ev::Null) return false;
  impl_->advance();
  return true;
}

JsonResult<std::string> JsonReader::string() {
  const Event e = impl_->peek();
  if (e.kind != Ev::String) return std::unexpected(impl_->invalid_type("a string"));
  impl_->advance();
  return impl_->text(e);
}

JsonResult<bool> JsonReader::boolean() {
  const Event e = impl_->peek();
  if (e.kind != Ev::Bool) return std::unexpected(impl_->invalid_type("a boolean"));
  impl_->advance();
  return e.b;
}

JsonResult<std::uint64_t> JsonReader::u64() {
  return impl_->unsigned_up_to(std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

JsonResult<std::uint32_t> JsonReader::u32() {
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

JsonResult<std::string> JsonReader::unsigned_digits() {
  constexpr std::string_view expected = "a non-negative integer";
  const Event e = impl_->peek();
  switch (e.kind) {
    case Ev::Uint:
      impl_->advance();
      return std::to_string(e.u);
    case Ev::Int:
      if (e.i != 0) return std::unexpected(impl_->invalid_value(expected));
      impl_->advance();
      return std::string("0");
    case Ev::BigInt: {
      std::string digits = impl_->text(e);
      if (digits.front() == '-') return std::unexpected(impl_->invalid_value(expected));
      // Leading zeros are not valid JSON, so the text is already the plain digits.
      impl_->advance();
      return digits;
    }
    case Ev::Float:
      return std::unexpected(impl_->invalid_value(expected));
    case Ev::Null:
    case Ev::Bool:
    case Ev::String:
    case Ev::Key:
    case Ev::BeginObject:
    case Ev::EndObject:
    case Ev::BeginArray:
    case Ev::EndArray:
      return std::unexpected(impl_->invalid_type(expected));
  }
  return std::unexpected(impl_->invalid_type(expected));
}

JsonResult<double> JsonReader::number() {
  const Event e = impl_->peek();
  switch (e.kind) {
    case Ev::Uint:
      impl_->advance();
      return static_cast<double>(e.u);
    case Ev::Int:
      impl_->advance();
      return static_cast<double>(e.i);
    case Ev::BigInt:
    case Ev::Float:
      impl_->advance();
      return e.d;
    case Ev::Null:
    case Ev::Bool:
    case Ev::String:
    case Ev::Key:
    case Ev::BeginObject:
    case Ev::EndObject:
    case Ev::BeginArray:
    case Ev::EndArray:
      return std::unexpected(impl_->invalid_type("a number"));
  }
  return std::unexpected(impl_->invalid_type("a number"));
}

JsonResult<void> JsonReader::array(const std::function<JsonResult<void>(JsonReader&)>& element) {
  if (impl_->peek().kind != Ev::BeginArray) return std::unexpected(impl_->invalid_type("a sequence"));
  impl_->advance();
  while (impl_->peek().kind != Ev::EndArray) {
    if (auto ok = element(*this); !ok) return ok;
  }
  impl_->advance();
  return {};
}

JsonResult<void> JsonReader::record(std::string_view name, std::initializer_list<JsonField> fields) {
  const std::size_t field_count = fields.size();
  const auto expectation = [&](std::size_t found) {
    return fmt::format("{}, expected struct {} with {} elements", found, name, field_count);
  };
  const Ev start = impl_->peek().kind;

  if (start == Ev::BeginArray) {
    impl_->advance();
    std::size_t found = 0;
    for (; impl_->peek().kind != Ev::EndArray; ++found) {
      if (found < field_count) {
        if (auto ok = std::data(fields)[found].read(*this); !ok) return ok;
      } else {
        impl_->skip();
      }
    }
    const std::size_t end = impl_->peek().offset;
    impl_->advance();
    if (found > field_count) {
      return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
    }
    for (std::size_t i = found; i < field_count; ++i) {
      if (std::data(fields)[i].required) {
        return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
      }
    }
    return {};
  }

  if (start != Ev::BeginObject) return std::unexpected(impl_->invalid_type(fmt::format("struct {}", name)));
  impl_->advance();
  std::vector<bool> seen(field_count, false);
  while (impl_->peek().kind == Ev::Key) {
    const Event key = impl_->peek();
    const std::string key_text = impl_->text(key);
    const auto* field = std::find_if(fields.begin(), fields.end(), [&](const JsonField& f) { return f.name == key_text; });
    if (field == fields.end()) {
      impl_->advance();
      impl_->skip();
      continue;
    }
    const auto index = static_cast<std::size_t>(field - fields.begin());
    if (seen[index]) return std::unexpected(impl_->at(key.offset, JsonError::Kind::DuplicateField, key_text));
    seen[index] = true;
    impl_->advance();
    if (auto ok = field->read(*this); !ok) return ok;
  }
  const std::size_t end = impl_->peek().offset;
  impl_->advance();  // the end of the object
  for (std::size_t i = 0; i < field_count; ++i) {
    const JsonField& f = std::data(fields)[i];
    if (f.required && !seen[i]) {
      return std::unexpected(impl_->at(end, JsonError::Kind::MissingField, std::string(f.name)));
    }
  }
  return {};
}

JsonError JsonReader::error(JsonError::Kind kind, std::string text) const {
  return impl_->at_next(kind, std::move(text));
}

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

std::string json_string(std::string_view text) { return detail::quoted(text, detail::QuoteDialect::Json); }

}  // namespace varnalo::core

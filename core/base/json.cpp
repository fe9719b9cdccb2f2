// Strict JSON record reader: the scan (json_scan.h) checks the whole document and logs its
// events; the reader walks them field by field. A value is converted only when a field
// reads it, so a skipped value is never converted: a number no double can hold or a lone
// surrogate escape there changes nothing.
#include "core/base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base/json_scan.h"
#include "core/base/quoted.h"
#include "core/base/text.h"

namespace varnalo::core {

namespace {

using detail::JsonEv;
using detail::JsonEventLog;

// One event read back from the log.
struct Event {
  // Together with offset this comes from the event's tag and delta; the text fields are filled
  // only for a Number, String or Key and stay 0 for the rest.
  JsonEv kind = JsonEv::Null;
  std::size_t offset = 0;  // byte offset of the token's end (see JsonEventLog)
  bool flag = false;       // a boolean's value; a string's or key's text holds escapes
  // The text of a Number, String or Key, in the document.
  std::size_t text_at = 0;
  std::size_t text_size = 0;
  // advance() jumps here, so an event is decoded once and its varints are not walked a second
  // time.
  std::size_t end = 0;  // log position of the next event
};

// What a number is, found from its text when it is read.
struct Number {
  // The kind says which of u and i holds the value; for BigInt and Float both stay 0 and the text
  // has to be used instead.
  enum class Kind {
    Int,     // negative (or "-0"), fits int64
    Uint,    // non-negative, fits uint64
    BigInt,  // an integer past 64 bits
    Float,   // with a fraction or an exponent
  };
  Kind kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
};

// Decided by spelling and not by value, so 1.0 and 1e3 count as floats and no integer reader takes
// them.
bool has_fraction_or_exponent(std::string_view text) { return text.find_first_of(".eE") != std::string_view::npos; }

// Expects the non-empty text of a number the scan accepted, as front() is read without a check.
// from_chars reports an overflow as an error, which drops through to BigInt: 18446744073709551615
// is a Uint, 18446744073709551616 a BigInt, and -9223372036854775808 still an Int.
Number number_of(std::string_view text) {
  if (has_fraction_or_exponent(text)) return {Number::Kind::Float};
  const char* const first = text.data();
  const char* const last = first + text.size();
  if (text.front() == '-') {
    std::int64_t v = 0;
    if (const auto [end, ec] = std::from_chars(first, last, v); ec == std::errc{} && end == last) {
      return {Number::Kind::Int, 0, v};
    }
  } else {
    std::uint64_t v = 0;
    if (const auto [end, ec] = std::from_chars(first, last, v); ec == std::errc{} && end == last) {
      return {Number::Kind::Uint, v};
    }
  }
  return {Number::Kind::BigInt};
}

// A number as a double: the nearest one, zero for a number too small to hold, infinity
// for one too large. The program never changes LC_NUMERIC, so strtod takes JSON's
// decimal point.
double double_of(std::string_view text) {
  // strtod needs a terminating NUL, and the view points into the middle of the document, where
  // another character follows the number. The copy supplies the NUL.
  const std::string terminated(text);
  char* end = nullptr;
  const double v = std::strtod(terminated.c_str(), &end);
  // With another decimal point in force strtod would stop at the '.' and return 1 for "1.5".
  // Comparing the end pointer turns that silent truncation into an exception.
  if (end != terminated.c_str() + terminated.size()) {
    throw std::logic_error("JsonReader: strtod does not take the decimal point of JSON");
  }
  return v;
}

// Takes hex digits only: whatever is neither 0-9 nor a-f is computed as an uppercase letter.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}
// Uses the first four characters of what may be a longer view, so callers can pass the rest of the
// string: "00e9..." gives 0xE9.
char32_t hex4(std::string_view digits) {
  char32_t v = 0;
  for (const char c : digits.substr(0, 4)) v = (v << 4) | hex_value(c);
  return v;
}

// The text of a string the scan found well-formed. A surrogate pair is one character;
// a lone surrogate becomes U+FFFD.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // A backslash is followed by at least one more character, since the scan has accepted the
    // escapes; that is why the index moves on without a bounds check.
    const char escaped = raw[++i];
    switch (escaped) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t c = hex4(raw.substr(i + 1));
        // Leaves i on the last hex digit; the loop's own increment then steps to the character
        // after the escape.
        i += 4;
        // A second escape would fill i + 1 to i + 6, so i + 6 has to be a valid index before raw[i
        // + 1] and the four digits are looked at.
        if (c >= 0xD800 && c <= 0xDBFF && i + 6 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
          if (const char32_t low = hex4(raw.substr(i + 3)); low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        append_utf8(out, c);  // U+FFFD for a surrogate left alone
        break;
      }
      default:  // the quote, the backslash and the slash stand for themselves
        out += escaped;
        break;
    }
  }
  return out;
}

// For error messages only: it escapes just the quote and the backslash, so its result need not be
// valid JSON. json_string() is the one for output.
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
    case JsonEv::Null:
      return "null";
    case JsonEv::Bool:
      return fmt::format("boolean `{}`", e.flag ? "true" : "false");
    case JsonEv::Number: {
      const Number n = number_of(text);
      switch (n.kind) {
        case Number::Kind::Int:
          return fmt::format("integer `{}`", n.i);
        case Number::Kind::Uint:
          return fmt::format("integer `{}`", n.u);
        case Number::Kind::BigInt:
          return fmt::format("integer `{}`", token_excerpt(text));
        case Number::Kind::Float:
          return fmt::format("floating point `{}`", token_excerpt(text));
      }
      return "number";
    }
    case JsonEv::String:
      return fmt::format("string {}", quote_text(token_excerpt(text)));
    case JsonEv::Key:
      return "key";
    case JsonEv::BeginObject:
      return "map";
    case JsonEv::BeginArray:
      return "sequence";
    case JsonEv::EndObject:
    case JsonEv::EndArray:
      return "end of container";
  }
  return "value";
}

JsonError::Kind error_kind(detail::JsonScanFailure::Kind kind) {
  switch (kind) {
    case detail::JsonScanFailure::Kind::Syntax:
      return JsonError::Kind::Syntax;
    case detail::JsonScanFailure::Kind::Trailing:
      return JsonError::Kind::Trailing;
    case detail::JsonScanFailure::Kind::TooDeep:
      return JsonError::Kind::TooDeep;
  }
  // Reached only by a value outside the enum; it keeps the function returning on every path.
  return JsonError::Kind::Syntax;
}

}  // namespace

// What text holds depends on the kind: a whole message for Syntax, a field name for MissingField
// and DuplicateField, and for InvalidLength a phrase that starts with the count, hence no colon
// there. Trailing and TooDeep ignore it.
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
  // Events hold positions and no text, so raw text is cut from this view each time it is asked
  // for.
  std::string_view source;  // the document, which outlives the reader
  JsonEventLog log;
  std::size_t pos = 0;          // log position of the next event
  // Offsets are logged as differences from the previous event, so this has to move in step with
  // pos. The log can therefore be read only forwards, one event after another.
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
    e.kind = static_cast<JsonEv>(tag & ~JsonEventLog::kFlag);
    e.flag = (tag & JsonEventLog::kFlag) != 0;
    // The difference is signed, so the sum is made in int64 and converted back to an unsigned
    // offset afterwards.
    e.offset = static_cast<std::size_t>(static_cast<std::int64_t>(last_offset) + detail::unzigzag(log.read_varint(i)));
    switch (e.kind) {
      case JsonEv::Number:
        e.text_size = static_cast<std::size_t>(log.read_varint(i));
        // A number's offset is that of its last digit, so the text includes that byte. In {"a":12}
        // the number has offset 6 and size 2, and starts at 6 + 1 - 2 = 5.
        e.text_at = e.offset + 1 - e.text_size;
        break;
      case JsonEv::String:
      case JsonEv::Key:
        e.text_size = static_cast<std::size_t>(log.read_varint(i));
        // Here the offset is that of the closing quote, which is not part of the text. In {"a":12}
        // the key has offset 3 and size 1, and starts at 3 - 1 = 2.
        e.text_at = e.offset - e.text_size;
        break;
      case JsonEv::Null:
      case JsonEv::Bool:
      case JsonEv::BeginObject:
      case JsonEv::EndObject:
      case JsonEv::BeginArray:
      case JsonEv::EndArray:
        break;
    }
    e.end = i;
    current = e;
    decoded = true;
    return current;
  }
  // Goes through peek() since the event's length is known only after decoding; this also means
  // that advancing past the end throws.
  void advance() {
    const Event& e = peek();
    pos = e.end;
    last_offset = e.offset;
    decoded = false;
  }
  std::string_view raw_text(const Event& e) const { return source.substr(e.text_at, e.text_size); }
  // A number's text as written; a string's or key's text with its escapes decoded.
  std::string text(const Event& e) const {
    if (e.flag && (e.kind == JsonEv::String || e.kind == JsonEv::Key)) return unescape(raw_text(e));
    return std::string(raw_text(e));
  }

  JsonError at(std::size_t offset, JsonError::Kind kind, std::string text) const {
    const std::string_view before = source.substr(0, offset);
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    return JsonError{kind, std::move(text), line, offset - line_start + 1};
  }
  JsonError at_next(JsonError::Kind kind, std::string text) {
    // Once the last event is consumed peek() would throw, so the error is placed at the end of the
    // document.
    return at(pos < log.size() ? peek().offset : source.size(), kind, std::move(text));
  }
  // Describes the event not yet consumed, so it has to be called before advance(); afterwards it
  // would name the following token. The position is the end of the offending token.
  JsonError found(JsonError::Kind kind, std::string_view expected) {
    const Event& e = peek();
    return at_next(kind, fmt::format("found {}, expected {}", describe(e, text(e)), expected));
  }
  JsonError invalid_type(std::string_view expected) { return found(JsonError::Kind::InvalidType, expected); }
  JsonError invalid_value(std::string_view expected) { return found(JsonError::Kind::InvalidValue, expected); }

  // Consumes one whole value and expects to stand at its start. The body runs at least once, so a
  // scalar is gone after one event; a container goes on until its own end brings depth back to 0.
  // For [1,[2]] depth runs 1, 1, 2, 2, 1, 0.
  void skip() {
    std::size_t depth = 0;
    do {
      const JsonEv kind = peek().kind;
      advance();
      if (kind == JsonEv::BeginObject || kind == JsonEv::BeginArray) ++depth;
      if (kind == JsonEv::EndObject || kind == JsonEv::EndArray) --depth;
    } while (depth > 0);
  }

  // Unsigned integers up to `max`, described as `expected` in errors.
  JsonResult<std::uint64_t> unsigned_up_to(std::uint64_t max, std::string_view expected) {
    const Event e = peek();
    if (e.kind != JsonEv::Number) return std::unexpected(invalid_type(expected));
    const Number n = number_of(raw_text(e));
    if (n.kind == Number::Kind::Uint && n.u <= max) {
      advance();
      return n.u;
    }
    if (n.kind == Number::Kind::Int && n.i == 0) {  // "-0"
      advance();
      return 0;
    }
    return std::unexpected(invalid_value(expected));
  }

  // Expects min <= 0 <= max: max is cast to unsigned for the comparison, and a Uint is not checked
  // against min. A "-0" needs no case of its own, as it passes the second range check as 0.
  JsonResult<std::int64_t> signed_within(std::int64_t min, std::int64_t max, std::string_view expected) {
    const Event e = peek();
    if (e.kind != JsonEv::Number) return std::unexpected(invalid_type(expected));
    const Number n = number_of(raw_text(e));
    if (n.kind == Number::Kind::Uint && n.u <= static_cast<std::uint64_t>(max)) {
      advance();
      return static_cast<std::int64_t>(n.u);
    }
    if (n.kind == Number::Kind::Int && n.i >= min && n.i <= max) {
      advance();
      return n.i;
    }
    return std::unexpected(invalid_value(expected));
  }
};

JsonReader::JsonReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
// Defaulted here and not in the header because destroying a unique_ptr needs the complete Impl,
// which only this file defines.
JsonReader::~JsonReader() = default;

JsonResult<JsonReader> JsonReader::open(std::string_view text, std::size_t depth_budget) {
  auto impl = std::make_unique<Impl>();
  // Set before the scan, because at() needs the document to turn a failure's offset into a line
  // and column.
  impl->source = text;
  auto log = detail::scan_json(text, depth_budget);
  if (!log) {
    detail::JsonScanFailure& failure = log.error();
    return std::unexpected(impl->at(failure.offset, error_kind(failure.kind), std::move(failure.text)));
  }
  // From here on the document is known to be well-formed. The readers below lean on that:
  // containers are balanced, a key is followed by a value, and escapes are complete.
  impl->log = std::move(*log);
  return JsonReader(std::move(impl));
}

// Tells the kind of the next value without consuming it. Integer covers integers past 64 bits too,
// so u64() or i64() can still refuse what was announced here.
JsonKind JsonReader::peek() const {
  const Event& e = impl_->peek();
  switch (e.kind) {
    case JsonEv::Null:
      return JsonKind::Null;
    case JsonEv::Bool:
      return JsonKind::Boolean;
    case JsonEv::Number:
      return has_fraction_or_exponent(impl_->raw_text(e)) ? JsonKind::Float : JsonKind::Integer;
    case JsonEv::String:
      return JsonKind::String;
    case JsonEv::BeginArray:
      return JsonKind::Array;
    case JsonEv::BeginObject:
      return JsonKind::Object;
    case JsonEv::Key:
    case JsonEv::EndObject:
    case JsonEv::EndArray:
      break;
  }
  // A key or the end of a container comes next, so the caller asked at the wrong place. That is a
  // programming error and not a fault of the document, hence the exception instead of a JsonError.
  throw std::logic_error("JsonReader::peek: no value here");
}

void JsonReader::skip() { impl_->skip(); }

// Consumes the value only if it is null. On false nothing has moved, so the caller can go on to
// read the value itself.
bool JsonReader::take_null() {
  if (impl_->peek().kind != JsonEv::Null) return false;
  impl_->advance();
  return true;
}

JsonResult<std::string> JsonReader::string() {
  // A copy, as the event is still used after advance(). Its text can be fetched then because
  // text() needs only the event and the document.
  const Event e = impl_->peek();
  if (e.kind != JsonEv::String) return std::unexpected(impl_->invalid_type("a string"));
  impl_->advance();
  return impl_->text(e);
}

JsonResult<bool> JsonReader::boolean() {
  const Event e = impl_->peek();
  if (e.kind != JsonEv::Bool) return std::unexpected(impl_->invalid_type("a boolean"));
  impl_->advance();
  return e.flag;
}
// The bound is the full range of the type, so this refuses only numbers that are no Uint, apart
// from "-0", which reads as 0.
JsonResult<std::uint64_t> JsonReader::u64() {
  return impl_->unsigned_up_to(std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

JsonResult<std::uint32_t> JsonReader::u32() {
  auto v = impl_->unsigned_up_to(std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
  if (!v) return std::unexpected(std::move(v.error()));
  // Loses nothing, since the value has been checked against the type's maximum; the same holds for
  // the narrower readers below.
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

// Reads a non-negative integer of any size as decimal digits, for values that may not fit 64 bits:
// 18446744073709551616 comes back unchanged. 1.0 and 1e3 are refused although their values are
// whole, and "-0" gives "0".
JsonResult<std::string> JsonReader::unsigned_digits() {
  constexpr std::string_view expected = "a non-negative integer";
  const Event e = impl_->peek();
  if (e.kind != JsonEv::Number) return std::unexpected(impl_->invalid_type(expected));
  const std::string_view raw = impl_->raw_text(e);
  const Number n = number_of(raw);
  switch (n.kind) {
    case Number::Kind::Uint:
      impl_->advance();
      return std::to_string(n.u);
    case Number::Kind::Int:
      if (n.i != 0) return std::unexpected(impl_->invalid_value(expected));
      impl_->advance();
      return std::string("0");
    case Number::Kind::BigInt:
      // BigInt covers both signs, as number_of() ends there for an overflow either way, so the
      // sign has to be looked up in the text.
      if (raw.front() == '-') return std::unexpected(impl_->invalid_value(expected));
      // Leading zeros are not valid JSON, so the text is already the plain digits.
      impl_->advance();
      return std::string(raw);
    case Number::Kind::Float:
      break;
  }
  return std::unexpected(impl_->invalid_value(expected));
}

// Accepts integers as well as floats. An integer beyond 2^53 is rounded to a double:
// 9007199254740993 reads as 9007199254740992.
JsonResult<double> JsonReader::number() {
  const Event e = impl_->peek();
  if (e.kind != JsonEv::Number) return std::unexpected(impl_->invalid_type("a number"));
  const std::string_view raw = impl_->raw_text(e);
  const Number n = number_of(raw);
  double v = 0;
  switch (n.kind) {
    case Number::Kind::Uint:
      v = static_cast<double>(n.u);
      break;
    case Number::Kind::Int:
      v = static_cast<double>(n.i);
      break;
    case Number::Kind::BigInt:
    case Number::Kind::Float:
      v = double_of(raw);
      // 1e400 ends here, and so does an integer with several hundred digits. 1e-400 passes, as
      // zero. The check comes before advance(), so the error points at this number.
      if (std::isinf(v)) return std::unexpected(impl_->invalid_value("a number within the range of a 64-bit float"));
      break;
  }
  impl_->advance();
  return v;
}

// The element callback must consume exactly one value on success. If it consumed none, the loop
// would meet the same element forever. It is not called for an empty array, and its first error
// ends the read with the reader still inside the array.
JsonResult<void> JsonReader::array(const std::function<JsonResult<void>(JsonReader&)>& element) {
  if (impl_->peek().kind != JsonEv::BeginArray) return std::unexpected(impl_->invalid_type("a sequence"));
  impl_->advance();
  while (impl_->peek().kind != JsonEv::EndArray) {
    if (auto ok = element(*this); !ok) return ok;
  }
  impl_->advance();
  return {};
}

// Takes a record in two forms: an array whose elements match the fields by position, or an object
// matched by key. The order of fields thus matters for the array form, and each field's read must
// consume exactly one value. An error may come after some fields have already been read.
JsonResult<void> JsonReader::record(std::string_view name, std::initializer_list<JsonField> fields) {
  const std::size_t field_count = fields.size();
  const auto expectation = [&](std::size_t found) {
    return fmt::format("{}, expected struct {} with {} elements", found, name, field_count);
  };
  const JsonEv start = impl_->peek().kind;

  if (start == JsonEv::BeginArray) {
    impl_->advance();
    std::size_t found = 0;
    for (; impl_->peek().kind != JsonEv::EndArray; ++found) {
      if (found < field_count) {
        if (auto ok = std::data(fields)[found].read(*this); !ok) return ok;
      } else {
        // Surplus elements are an error, but they are skipped and counted first so that the
        // message can give the real length: five elements for three fields report "invalid length
        // 5".
        impl_->skip();
      }
    }
    // Taken before advance(), so that length errors point at the closing bracket.
    const std::size_t end = impl_->peek().offset;
    impl_->advance();
    if (found > field_count) {
      return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
    }
    // A short array is accepted if every field it leaves out is optional, so optional fields
    // belong at the end of the list. With fields a, b and an optional c, two elements pass and one
    // does not.
    for (std::size_t i = found; i < field_count; ++i) {
      if (std::data(fields)[i].required) {
        return std::unexpected(impl_->at(end, JsonError::Kind::InvalidLength, expectation(found)));
      }
    }
    return {};
  }

  if (start != JsonEv::BeginObject) return std::unexpected(impl_->invalid_type(fmt::format("struct {}", name)));
  impl_->advance();
  // One flag for each field, by its place in the list; it serves both the duplicate check and the
  // search for missing fields.
  std::vector<bool> seen(field_count, false);
  while (impl_->peek().kind == JsonEv::Key) {
    const Event key = impl_->peek();
    const std::string key_text = impl_->text(key);
    const auto* field = std::find_if(fields.begin(), fields.end(), [&](const JsonField& f) { return f.name == key_text; });
    if (field == fields.end()) {
      // An unknown key is passed over with its whole value. It leaves no mark in seen, so a
      // repeated unknown key raises no error.
      impl_->advance();
      impl_->skip();
      continue;
    }
    const auto index = static_cast<std::size_t>(field - fields.begin());
    // Checked before the second value is read, so the first one is not overwritten; the error
    // points at the repeated key.
    if (seen[index]) return std::unexpected(impl_->at(key.offset, JsonError::Kind::DuplicateField, key_text));
    seen[index] = true;
    impl_->advance();
    if (auto ok = field->read(*this); !ok) return ok;
  }
  const std::size_t end = impl_->peek().offset;
  impl_->advance();  // the end of the object
  // Runs in list order, so with several fields missing the error names the first one in the list.
  // A field present with the value null counts as seen, and its read decides whether null is
  // acceptable.
  for (std::size_t i = 0; i < field_count; ++i) {
    const JsonField& f = std::data(fields)[i];
    if (f.required && !seen[i]) {
      return std::unexpected(impl_->at(end, JsonError::Kind::MissingField, std::string(f.name)));
    }
  }
  return {};
}

// Lets callers report their own checks with a position. That is the next unread event, so for an
// error about a value itself, call this before reading it.
JsonError JsonReader::error(JsonError::Kind kind, std::string text) const {
  return impl_->at_next(kind, std::move(text));
}

// Kept apart from assign() below so that the string is moved and not copied. As with the other
// overloads, out keeps its old value on failure.
JsonResult<void> read_json(JsonReader& r, std::string& out) {
  auto v = r.string();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

namespace {
// Shared body of the scalar overloads: runs the read, passes its error on, and writes out only on
// success.
template <class T, class F>
JsonResult<void> assign(T& out, F&& read) {
  auto v = read();
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}
}  // namespace

// The overload is chosen by the type of out, so a field's declared type also sets the range its
// number is checked against: 300 fails for a uint8_t and passes for a uint16_t.
JsonResult<void> read_json(JsonReader& r, bool& out) { return assign(out, [&] { return r.boolean(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint64_t& out) { return assign(out, [&] { return r.u64(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint32_t& out) { return assign(out, [&] { return r.u32(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint16_t& out) { return assign(out, [&] { return r.u16(); }); }
JsonResult<void> read_json(JsonReader& r, std::uint8_t& out) { return assign(out, [&] { return r.u8(); }); }
JsonResult<void> read_json(JsonReader& r, std::int64_t& out) { return assign(out, [&] { return r.i64(); }); }
JsonResult<void> read_json(JsonReader& r, std::int32_t& out) { return assign(out, [&] { return r.i32(); }); }
JsonResult<void> read_json(JsonReader& r, double& out) { return assign(out, [&] { return r.number(); }); }

// The writing counterpart to string(): the escaping itself is left to quoted(), and only the
// dialect is chosen here.
std::string json_string(std::string_view text) { return detail::quoted(text, detail::QuoteDialect::Json); }

}  // namespace varnalo::core

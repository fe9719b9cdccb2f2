// Strict JSON record reader: fills records field by field, refusing duplicate, missing and
// mistyped fields, documents nested too deeply, and anything after the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::core {

// Containers may nest at most this many levels minus one, the outermost included.
inline constexpr std::size_t kJsonDepthBudget = 128;

struct JsonError {
  enum class Kind {
    Syntax,          // malformed JSON; text is the parser's description
    Trailing,        // something other than white space after the value
    TooDeep,         // nesting past the depth budget
    InvalidType,     // text: "found X, expected Y"
    InvalidValue,    // text: "found X, expected Y" (a negative, fractional or too large number)
    MissingField,    // text: the field name
    DuplicateField,  // text: the field name
    InvalidLength,   // text: "N, expected struct X with M elements"
  };
  Kind kind;
  std::string text;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, counted in bytes

  // "missing field `id` at line 1 column 2", "invalid type: found string \"1\", expected ..."
  std::string message() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// What the next value of a document is. Integer: a number without fraction or exponent
// (of any size); Float: any other number.
enum class JsonKind { Null, Boolean, Integer, Float, String, Array, Object };

class JsonReader;

// One named field of a record: `read` consumes the field's value.
struct JsonField {
  std::string_view name;
  bool required = false;
  std::function<JsonResult<void>(JsonReader&)> read;
};

// A cursor over one whole, already checked JSON document; each read consumes one value.
// Records are read with record() from a field table; values with the read_json overloads.
class JsonReader {
 public:
  // Checks syntax, nesting and trailing text of the whole text before anything is read.
  // The text must outlive the reader, which reads numbers' texts and positions from it.
  static JsonResult<JsonReader> open(std::string_view text, std::size_t depth_budget = kJsonDepthBudget);

  JsonReader(JsonReader&&) noexcept;
  JsonReader& operator=(JsonReader&&) noexcept;
  ~JsonReader();

  // Kind of the next value. Only valid while a value is expected (not at a container's end).
  JsonKind peek() const;
  // Consumes the next value whatever it is, containers included.
  void skip();
  // Consumes a null when one comes next; says whether it did.
  bool take_null();

  // A lone surrogate escape reads as U+FFFD.
  JsonResult<std::string> string();
  JsonResult<bool> boolean();
  // Integers are taken exactly: no fraction, no exponent, in range (1.0 and -1 are refused).
  JsonResult<std::uint64_t> u64();
  JsonResult<std::uint32_t> u32();
  JsonResult<std::uint16_t> u16();
  JsonResult<std::uint8_t> u8();
  JsonResult<std::int64_t> i64();
  JsonResult<std::int32_t> i32();
  // A non-negative integer of any size, as its decimal digits ("-0" gives "0").
  JsonResult<std::string> unsigned_digits();
  // Any JSON number a double holds; one too small for a double reads as zero, one too
  // large is an invalid value.
  JsonResult<double> number();

  // An array, calling `element` once per element.
  JsonResult<void> array(const std::function<JsonResult<void>(JsonReader&)>& element);
  // A record named `name` ("struct {name}" in messages), as an object or as an array of its
  // field values in table order. Unknown keys are skipped with their values, which are not
  // converted; fields missing from either form keep what their targets hold.
  JsonResult<void> record(std::string_view name, std::initializer_list<JsonField> fields);

  // An error located at the next value, for checks of callers.
  JsonError error(JsonError::Kind kind, std::string text) const;

 private:
  struct Impl;
  explicit JsonReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Value readers; records add their own overload `JsonResult<void> read_json(JsonReader&, T&)`
// in their namespace.
JsonResult<void> read_json(JsonReader& r, std::string& out);
JsonResult<void> read_json(JsonReader& r, bool& out);
JsonResult<void> read_json(JsonReader& r, std::uint64_t& out);
JsonResult<void> read_json(JsonReader& r, std::uint32_t& out);
JsonResult<void> read_json(JsonReader& r, std::uint16_t& out);
JsonResult<void> read_json(JsonReader& r, std::uint8_t& out);
JsonResult<void> read_json(JsonReader& r, std::int64_t& out);
JsonResult<void> read_json(JsonReader& r, std::int32_t& out);
JsonResult<void> read_json(JsonReader& r, double& out);

// null reads as absent.
template <class T>
JsonResult<void> read_json(JsonReader& r, std::optional<T>& out) {
  if (r.take_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto ok = read_json(r, value); !ok) return ok;
  out = std::move(value);
  return {};
}

// An array only (null is refused); every element must read as T.
template <class T>
JsonResult<void> read_json(JsonReader& r, std::vector<T>& out) {
  out.clear();
  return r.array([&out](JsonReader& er) -> JsonResult<void> {
    T value{};
    if (auto ok = read_json(er, value); !ok) return ok;
    out.push_back(std::move(value));
    return {};
  });
}

// Field table entries for JsonReader::record.
template <class T>
JsonField required_field(std::string_view name, T& out) {
  return {name, true, [&out](JsonReader& r) { return read_json(r, out); }};
}
template <class T>
JsonField optional_field(std::string_view name, T& out) {
  return {name, false, [&out](JsonReader& r) { return read_json(r, out); }};
}

// Reads a whole document as one T.
template <class T>
JsonResult<T> parse_json(std::string_view text, std::size_t depth_budget = kJsonDepthBudget) {
  auto reader = JsonReader::open(text, depth_budget);
  if (!reader) return std::unexpected(std::move(reader.error()));
  T value{};
  if (auto ok = read_json(*reader, value); !ok) return std::unexpected(std::move(ok.error()));
  return value;
}

// The quoted JSON form of a text: quotes, backslashes and control characters escaped,
// everything else (UTF-8 included) as it is.
std::string json_string(std::string_view text);

}  // namespace varnalo::core

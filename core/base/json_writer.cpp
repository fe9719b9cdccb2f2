// The pretty JSON writer: layout, blocks, number forms and sorted objects.
#include "core/base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/json.h"

namespace varnalo::core {

// Rebuilds the shortest round-trip digits in plain or exponent form. A plain result always has a
// decimal point, so 5 gives "5.0"; NaN and the infinities become null, as JSON has no form for
// them.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back the same, in scientific form: "1.2345e+01".
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The copy gives atoi the terminating NUL that a view into the buffer lacks; atoi accepts the
  // sign and leading zeros, so "+01" gives 1.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    // For 12.345 the digits are "12345" and the exponent is 1, so point is 2 and the result
    // "12.345". 0.00012 has point -3 and takes three zeros after "0."; 1200 has point 4 against
    // two digits, giving "1200.0".
    const int point = exponent + 1;  // digits before the decimal point
    const auto n = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
      out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    // One digit stands before the point, and a lone digit gets no point: 1e16 gives "1e16", 1.5e-7
    // gives "1.5e-7".
    out += digits.substr(0, 1);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += fmt::format("e{}", exponent);
  }
  return out;
}

// A block is filled to this size before the next is started: big enough that printing
// takes few writes, small beside any document worth measuring.
constexpr std::size_t kBlockBytes = 64 * 1024;

// Splits the text wherever a block fills up, even inside a token or a UTF-8 sequence. No block
// grows past its reserved size, so bytes already written are not copied again as output grows.
void PrettyJsonWriter::append(std::string_view text) {
  while (!text.empty()) {
    if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
      blocks_.emplace_back().reserve(kBlockBytes);
    }
    std::string& block = blocks_.back();
    const std::size_t n = std::min(text.size(), kBlockBytes - block.size());
    block.append(text.substr(0, n));
    text.remove_prefix(n);
  }
}

std::string PrettyJsonWriter::text() const {
  std::string out;
  std::size_t size = 0;
  for (const std::string& block : blocks_) size += block.size();
  out.reserve(size);
  for (const std::string& block : blocks_) out += block;
  return out;
}

// Indents by two spaces per open container, so counts_ must already reflect the depth wanted for
// the new line.
void PrettyJsonWriter::line_break() {
  constexpr std::string_view spaces = "\n                                ";
  append('\n');
  for (std::size_t n = 2 * counts_.size(); n > 0;) {
    const std::size_t step = std::min(n, spaces.size() - 1);
    append(spaces.substr(1, step));
    n -= step;
  }
}

// Runs before every key and value to place the comma and line break. A key counts as the object's
// member; the value after it only clears after_key_ and stays on the key's line.
void PrettyJsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;  // the document's own value
  if (counts_.back() > 0) append(',');
  line_break();
  ++counts_.back();
}

void PrettyJsonWriter::key(std::string_view name) {
  before_value();
  append(json_string(name));
  append(": ");
  after_key_ = true;
}

void PrettyJsonWriter::begin_object() {
  before_value();
  append('{');
  counts_.push_back(0);
}

void PrettyJsonWriter::begin_array() {
  before_value();
  append('[');
  counts_.push_back(0);
}

void PrettyJsonWriter::end_object() {
  const bool any = counts_.back() > 0;
  // Popped before the line break, so the closing brace aligns with the line that opened the
  // object. An empty object stays "{}".
  counts_.pop_back();
  if (any) line_break();
  append('}');
}

void PrettyJsonWriter::end_array() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any) line_break();
  append(']');
}

void PrettyJsonWriter::string(std::string_view text) {
  before_value();
  append(json_string(text));
}

void PrettyJsonWriter::number(std::uint64_t n) {
  before_value();
  append(std::to_string(n));
}

void PrettyJsonWriter::number(double d) {
  before_value();
  append(json_number(d));
}

void PrettyJsonWriter::boolean(bool b) {
  before_value();
  append(b ? "true" : "false");
}

void PrettyJsonWriter::null() {
  before_value();
  append("null");
}

// The text goes in unescaped and is not re-indented, so it must be one complete JSON value.
void PrettyJsonWriter::literal(std::string_view json) {
  before_value();
  append(json);
}

// Sorts pointers, leaving the entries in place. Entries with equal keys are all written, in no
// guaranteed order.
void write_sorted_object(PrettyJsonWriter& w, std::initializer_list<JsonEntry> entries) {
  // Byte order: std::string_view compares its characters as unsigned, as memcmp does.
  std::vector<const JsonEntry*> order;
  order.reserve(entries.size());
  for (const JsonEntry& e : entries) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const JsonEntry* a, const JsonEntry* b) { return a->key < b->key; });
  w.begin_object();
  for (const JsonEntry* e : order) {
    w.key(e->key);
    // Must write exactly one value: if it wrote none, after_key_ would stay set and the next key
    // would lose its comma and line break.
    e->value(w);
  }
  w.end_object();
}

}  // namespace varnalo::core

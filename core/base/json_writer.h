// The pretty JSON writer of every document we write: two-space layout, minimal escaping,
// shortest round-trip floats, objects in the caller's key order or in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::core {

// Writes the pretty layout straight into a text in memory. Keys and values are given in
// document order; the writer places commas, line breaks and indentation, and writes an
// empty array or object as [] or {}. The text is kept in blocks of a fixed size, so that
// it never moves as it grows: its memory is its own size, not twice that while a buffer
// doubles.
class PrettyJsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);  // the next value is this entry's
  void string(std::string_view text);
  void number(std::uint64_t n);
  void number(double d);  // in json_number's form
  void boolean(bool b);
  void null();
  // A value already in its JSON form, written as it is: a number past 64 bits, or one in
  // a form a document has always had.
  void literal(std::string_view json);

  // The text in its blocks, in order, for printing without joining them. Not of a
  // temporary: a loop over those blocks would read them after the writer is gone.
  std::span<const std::string> blocks() const& { return blocks_; }
  std::span<const std::string> blocks() const&& = delete;
  // The whole text in one piece.
  std::string text() const;

 private:
  void before_value();
  void line_break();  // and the indentation of the open containers
  void append(std::string_view text);
  void append(char c) { append(std::string_view(&c, 1)); }

  std::vector<std::string> blocks_;
  std::vector<std::size_t> counts_;  // entries written so far, per open container
  bool after_key_ = false;
};

// Writes one value into the writer.
using JsonValueWriter = std::function<void(PrettyJsonWriter&)>;

// An entry of a sorted object: its key, and what writes its value in its turn.
struct JsonEntry {
  std::string_view key;
  JsonValueWriter value;
};

// Writes an object with its entries in ascending byte order of their keys (a key that is
// a prefix of another first), whatever order they are given in. Each value is written in
// its turn, straight into the text: the document is never held as a tree of values
// beside it.
void write_sorted_object(PrettyJsonWriter& writer, std::initializer_list<JsonEntry> entries);

// The shortest decimal form that reads back the same: "120.0", "0.001", "1e-7", "2.5e16";
// "null" for NaN and infinities.
std::string json_number(double value);

}  // namespace varnalo::core

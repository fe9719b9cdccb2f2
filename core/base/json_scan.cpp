// The checking scan of JSON documents. Its refusals, their wording and their positions
// are those the reader has always given: a syntax error names what was being parsed, what
// came instead (with the bytes last read), and what was expected. What it accepts is the
// JSON grammar; a lone surrogate escape and a number no double can hold are well-formed
// JSON, so they pass, and whoever reads such a value decides what it means.
#include "core/base/json_scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"

namespace varnalo::core::detail {

namespace {

enum class Token {
  Uninitialized,
  True,
  False,
  Null,
  String,
  Number,
  BeginArray,
  BeginObject,
  EndArray,
  EndObject,
  NameSeparator,
  ValueSeparator,
  ParseError,
  EndOfInput,
  LiteralOrValue,  // what a value may start with, for messages only
};

const char* token_name(Token t) {
  switch (t) {
    case Token::Uninitialized:
      return "<uninitialized>";
    case Token::True:
      return "true literal";
    case Token::False:
      return "false literal";
    case Token::Null:
      return "null literal";
    case Token::String:
      return "string literal";
    case Token::Number:
      return "number literal";
    case Token::BeginArray:
      return "'['";
    case Token::BeginObject:
      return "'{'";
    case Token::EndArray:
      return "']'";
    case Token::EndObject:
      return "'}'";
    case Token::NameSeparator:
      return "':'";
    case Token::ValueSeparator:
      return "','";
    case Token::ParseError:
      return "<parse error>";
    case Token::EndOfInput:
      return "end of input";
    case Token::LiteralOrValue:
      return "'[', '{', or a literal";
  }
  return "unknown token";
}

std::string control_character_message(int c) {
  static constexpr std::array<const char*, 0x20> kNames = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",  "FF", "CR", "SO", "SI",
      "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS", "GS", "RS", "US"};
  std::string out = fmt::format("invalid string: control character U+{0:04X} ({1}) must be escaped to \\u{0:04X}", c,
                                kNames[static_cast<std::size_t>(c)]);
  switch (c) {
    case '\b':
      out += " or \\b";
      break;
    case '\t':
      out += " or \\t";
      break;
    case '\n':
      out += " or \\n";
      break;
    case '\f':
      out += " or \\f";
      break;
    case '\r':
      out += " or \\r";
      break;
    default:
      break;
  }
  return out;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes a string holds as they are: printable ASCII but the quote and the backslash.
bool is_plain(char c) { return c >= 0x20 && c != '"' && c != '\\' && static_cast<unsigned char>(c) < 0x80; }

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t depth_budget) : text_(text), depth_budget_(depth_budget) {}

  std::expected<JsonEventLog, JsonScanFailure> run() {
    if (auto bad = parse_value()) return std::unexpected(std::move(*bad));
    if (next_token() != Token::EndOfInput) return std::unexpected(failure(JsonScanFailure::Kind::Trailing));
    // A NUL byte between tokens ends the scan as the end of the text would; within the
    // value that is malformed text, so a NUL in a document that scanned stands after its
    // value: trailing text, like any other.
    if (const std::size_t nul = text_.find('\0'); nul != std::string_view::npos) {
      return std::unexpected(JsonScanFailure{JsonScanFailure::Kind::Trailing, "", nul});
    }
    return std::move(log_);
  }

 private:
  static constexpr int kEnd = -1;

  // Reading, as error positions count it: every read counts one byte, a read at the end
  // of the text included; after unget() the next read gives the same byte again.
  int get() {
    ++read_;
    if (unread_) {
      unread_ = false;
    } else {
      current_ = next_ < text_.size() ? static_cast<unsigned char>(text_[next_++]) : kEnd;
    }
    return current_;
  }
  void unget() {
    unread_ = true;
    --read_;
  }
  // End of the bytes read so far, an unread byte excluded.
  std::size_t consumed() const { return next_ - (unread_ && current_ != kEnd ? 1 : 0); }
  // Index of the byte read last: a token's last byte once it is scanned.
  std::size_t last() const { return next_ - 1; }

  Token next_token() { return last_token_ = scan(); }

  Token scan() {
    if (read_ == 0 && !skip_bom()) {
      error_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
      return Token::ParseError;
    }
    do {
      get();
    } while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
    switch (current_) {
      case '[':
        return Token::BeginArray;
      case ']':
        return Token::EndArray;
      case '{':
        return Token::BeginObject;
      case '}':
        return Token::EndObject;
      case ':':
        return Token::NameSeparator;
      case ',':
        return Token::ValueSeparator;
      case 't':
        return literal("true", Token::True);
      case 'f':
        return literal("false", Token::False);
      case 'n':
        return literal("null", Token::Null);
      case '"':
        return scan_string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return scan_number();
      case '\0':
      case kEnd:
        return Token::EndOfInput;
      default:
        error_ = "invalid literal";
        return Token::ParseError;
    }
  }

  bool skip_bom() {
    if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
    unget();
    return true;
  }

  // Bytes quoted as "last read" start with the current token's first byte.
  void start_token() { token_start_ = last(); }

  Token literal(std::string_view word, Token token) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (get() != word[i]) {
        error_ = "invalid literal";
        return Token::ParseError;
      }
    }
    return token;
  }

  Token scan_string() {
    start_token();
    text_begin_ = next_;
    escaped_ = false;
    for (;;) {
      // A run of plain bytes at once, counted as read one by one. No byte is unread
      // within a string.
      std::size_t run = next_;
      while (run < text_.size() && is_plain(text_[run])) ++run;
      read_ += run - next_;
      next_ = run;

      const int c = get();
      if (c == kEnd) {
        error_ = "invalid string: missing closing quote";
        return Token::ParseError;
      }
      if (c == '"') {
        text_end_ = last();
        return Token::String;
      }
      if (c == '\\') {
        escaped_ = true;
        if (!escape()) return Token::ParseError;
      } else if (c < 0x20) {
        error_ = control_character_message(c);
        return Token::ParseError;
      } else if (c >= 0x80 && !utf8_sequence(c)) {
        return Token::ParseError;
      }
    }
  }

  bool escape() {
    switch (get()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (!is_hex(get())) {
            error_ = "invalid string: '\\u' must be followed by 4 hex digits";
            return false;
          }
        }
        return true;
      default:
        error_ = "invalid string: forbidden character after backslash";
        return false;
    }
  }

  // The bytes after the lead byte `c` of a UTF-8 sequence: no overlong forms, no
  // surrogates, nothing past U+10FFFF.
  bool utf8_sequence(int c) {
    struct Range {
      int lo, hi;
    };
    std::array<Range, 3> next{};
    std::size_t count = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      next = {{{0x80, 0xBF}}};
      count = 1;
    } else if (c == 0xE0) {
      next = {{{0xA0, 0xBF}, {0x80, 0xBF}}};
      count = 2;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      next = {{{0x80, 0xBF}, {0x80, 0xBF}}};
      count = 2;
    } else if (c == 0xED) {
      next = {{{0x80, 0x9F}, {0x80, 0xBF}}};
      count = 2;
    } else if (c == 0xF0) {
      next = {{{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}};
      count = 3;
    } else if (c >= 0xF1 && c <= 0xF3) {
      next = {{{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}};
      count = 3;
    } else if (c == 0xF4) {
      next = {{{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}};
      count = 3;
    }
    if (count == 0) return ill_formed();
    for (std::size_t k = 0; k < count; ++k) {
      const int b = get();
      if (b < next[k].lo || b > next[k].hi) return ill_formed();
    }
    return true;
  }
  bool ill_formed() {
    error_ = "invalid string: ill-formed UTF-8 byte";
    return false;
  }

  Token scan_number() {
    start_token();
    int c = current_;
    if (c == '-') {
      c = get();
      if (!is_digit(c)) {
        error_ = "invalid number; expected digit after '-'";
        return Token::ParseError;
      }
    }
    if (c == '0') {
      get();
    } else {
      while (is_digit(get())) {
      }
    }
    if (current_ == '.') {
      if (!is_digit(get())) {
        error_ = "invalid number; expected digit after '.'";
        return Token::ParseError;
      }
      while (is_digit(get())) {
      }
    }
    if (current_ == 'e' || current_ == 'E') {
      get();
      if (current_ == '+' || current_ == '-') {
        if (!is_digit(get())) {
          error_ = "invalid number; expected digit after exponent sign";
          return Token::ParseError;
        }
      } else if (!is_digit(current_)) {
        error_ = "invalid number; expected '+', '-', or digit after exponent";
        return Token::ParseError;
      }
      while (is_digit(get())) {
      }
    }
    unget();  // the byte after the number
    text_begin_ = token_start_;
    text_end_ = consumed();
    return Token::Number;
  }

  // The bytes read since the current token started, as an error line quotes them:
  // bad UTF-8 replaced, control characters marked, cut short.
  std::string last_read() const {
    // Enough bytes for more characters than an excerpt keeps.
    constexpr std::size_t kLookedAt = 256;
    const std::string_view raw = text_.substr(token_start_, std::min(consumed() - token_start_, kLookedAt));
    return token_excerpt(to_utf8_lossy(raw));
  }

  JsonScanFailure failure(JsonScanFailure::Kind kind, std::string text = {}) const {
    const std::size_t offset = read_ > 0 ? read_ - 1 : 0;
    return {kind, std::move(text), std::min(offset, text_.size())};
  }

  JsonScanFailure syntax_error(Token expected, std::string_view context) const {
    std::string what = fmt::format("syntax error while parsing {} - ", context);
    if (last_token_ == Token::ParseError) {
      what += fmt::format("{}; last read: '{}'", error_, last_read());
    } else {
      what += fmt::format("unexpected {}", token_name(last_token_));
    }
    if (expected != Token::Uninitialized) what += fmt::format("; expected {}", token_name(expected));
    return failure(JsonScanFailure::Kind::Syntax, std::move(what));
  }

  void head(JsonEv kind, std::size_t offset, bool flag = false) {
    log_.byte(static_cast<unsigned char>(static_cast<unsigned char>(kind) | (flag ? JsonEventLog::kFlag : 0)));
    log_.varint(zigzag(static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(last_offset_)));
    last_offset_ = offset;
  }
  void text_event(JsonEv kind, std::size_t offset, bool flag) {
    head(kind, offset, flag);
    log_.varint(text_end_ - text_begin_);
  }
  std::optional<JsonScanFailure> open(JsonEv kind) {
    if (++depth_ >= depth_budget_) return JsonScanFailure{JsonScanFailure::Kind::TooDeep, "", last()};
    head(kind, last());
    return std::nullopt;
  }
  void close(JsonEv kind) {
    head(kind, last());
    --depth_;
  }
  // A key, its separator, and the first token of its value.
  std::optional<JsonScanFailure> key() {
    text_event(JsonEv::Key, text_end_, escaped_);
    if (next_token() != Token::NameSeparator) return syntax_error(Token::NameSeparator, "object separator");
    next_token();
    return std::nullopt;
  }

  // The document's one value, its first token not yet scanned. Containers are walked
  // with a stack of their kinds, never by recursion.
  std::optional<JsonScanFailure> parse_value() {
    std::vector<bool> in_array;  // per open container: an array, else an object
    bool value_done = false;     // a container just closed
    next_token();
    for (;;) {
      if (!value_done) {
        switch (last_token_) {
          case Token::BeginObject:
            if (auto bad = open(JsonEv::BeginObject)) return bad;
            if (next_token() == Token::EndObject) {
              close(JsonEv::EndObject);
              break;
            }
            if (last_token_ != Token::String) return syntax_error(Token::String, "object key");
            if (auto bad = key()) return bad;
            in_array.push_back(false);
            continue;
          case Token::BeginArray:
            if (auto bad = open(JsonEv::BeginArray)) return bad;
            if (next_token() == Token::EndArray) {
              close(JsonEv::EndArray);
              break;
            }
            in_array.push_back(true);
            continue;
          case Token::Number:
            text_event(JsonEv::Number, text_end_ - 1, false);
            break;
          case Token::String:
            text_event(JsonEv::String, text_end_, escaped_);
            break;
          case Token::True:
          case Token::False:
            head(JsonEv::Bool, last(), last_token_ == Token::True);
            break;
          case Token::Null:
            head(JsonEv::Null, last());
            break;
          case Token::ParseError:
            return syntax_error(Token::Uninitialized, "value");
          case Token::Uninitialized:
          case Token::EndArray:
          case Token::EndObject:
          case Token::NameSeparator:
          case Token::ValueSeparator:
          case Token::EndOfInput:
          case Token::LiteralOrValue:
            return syntax_error(Token::LiteralOrValue, "value");
        }
      }
      value_done = false;
      if (in_array.empty()) return std::nullopt;

      if (in_array.back()) {
        if (next_token() == Token::ValueSeparator) {
          next_token();
          continue;
        }
        if (last_token_ != Token::EndArray) return syntax_error(Token::EndArray, "array");
        close(JsonEv::EndArray);
      } else {
        if (next_token() == Token::ValueSeparator) {
          if (next_token() != Token::String) return syntax_error(Token::String, "object key");
          if (auto bad = key()) return bad;
          continue;
        }
        if (last_token_ != Token::EndObject) return syntax_error(Token::EndObject, "object");
        close(JsonEv::EndObject);
      }
      in_array.pop_back();
      value_done = true;
    }
  }

  std::string_view text_;
  std::size_t depth_budget_;

  std::size_t next_ = 0;  // index of the next byte to read
  int current_ = kEnd;    // the byte read last
  bool unread_ = false;
  std::size_t read_ = 0;  // reads so far, less the unread ones

  Token last_token_ = Token::Uninitialized;
  std::string error_;            // why the last token is a ParseError
  std::size_t token_start_ = 0;  // where the bytes quoted as "last read" start
  std::size_t text_begin_ = 0;   // a string's text (within its quotes) or a number's
  std::size_t text_end_ = 0;
  bool escaped_ = false;  // the string holds escapes

  std::size_t depth_ = 0;
  std::size_t last_offset_ = 0;
  JsonEventLog log_;
};

}  // namespace

std::expected<JsonEventLog, JsonScanFailure> scan_json(std::string_view text, std::size_t depth_budget) {
  return Scanner(text, depth_budget).run();
}

}  // namespace varnalo::core::detail

// The one escaping loop behind JSON strings and TOML basic strings (json_string and
// toml_string are the names to call).
#pragma once

#include <string>
#include <string_view>

namespace varnalo::core::detail {

// Where the two forms differ: TOML must escape DEL as well, and we write its \u escapes
// in upper case where JSON's are in lower case.
enum class QuoteDialect { Json, Toml };

// `text` in double quotes with quotes, backslashes and control characters escaped
// (\b \t \n \f \r by name, the rest as \u00XX); other bytes, UTF-8 included, as they are.
std::string quoted(std::string_view text, QuoteDialect dialect);

}  // namespace varnalo::core::detail

// UTF-8 checks and Unicode trimming for the settings code.
#pragma once

#include <string>
#include <string_view>

namespace varnalo::core::detail {

bool is_valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// `text` (valid UTF-8) without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace varnalo::core::detail

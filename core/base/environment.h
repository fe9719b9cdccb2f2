// The process's environment variables as the program's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnalo::core {

// The value of the variable `name`; nothing when it is unset or empty. On POSIX the bytes
// as they are; on Windows the UTF-8 of its UTF-16 value, a lone surrogate kept as its own
// three bytes (path_text's form), so that a folder named by it is the one text_path gives.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace varnalo::core

// Environment variables through getenv: their bytes are already the program's text.
#include "core/base/environment.h"

#include <cstdlib>

namespace varnalo::core {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace varnalo::core

// Environment variables through the wide calls: the narrow ones give the ANSI code page's
// text, which loses every character outside it.
#include "core/base/environment.h"

#include "core/base/system_windows.h"

namespace varnalo::core {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = wide_text(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // The length without the terminator when the value fits, else the room it needs with
    // it; 0 when unset or empty. Another thread may change the value between two calls.
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return utf8_text(value);
    }
    value.resize(n);
  }
}

}  // namespace varnalo::core

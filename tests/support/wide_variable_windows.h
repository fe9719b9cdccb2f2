// Sets or clears an environment variable through the wide call for one test, so a value
// outside the ANSI code page gets there whole, and puts the old value back afterwards.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace varnalo::test {

class WideVariable {
 public:
  WideVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n != 0) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      saved_ = old;
    }
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  WideVariable(const WideVariable&) = delete;
  WideVariable& operator=(const WideVariable&) = delete;
  ~WideVariable() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

}  // namespace varnalo::test

// Sets or clears environment variables for one test and puts them back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnalo::test {

namespace detail {

// setenv and unsetenv; Windows' C library has only _putenv_s, which also unsets.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace detail

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        detail::set_env(it->first, *it->second);
      } else {
        detail::unset_env(it->first);
      }
    }
  }

  EnvGuard& set(const std::string& name, const std::string& value) {
    remember(name);
    detail::set_env(name, value);
    return *this;
  }
  EnvGuard& unset(const std::string& name) {
    remember(name);
    detail::unset_env(name);
    return *this;
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace varnalo::test

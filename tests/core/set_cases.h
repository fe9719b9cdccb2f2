// Settings set from a table: each value's text after the set, or the message of its refusal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"

namespace varnalo::test {

struct SetCase {
  std::string key;
  std::string value;
  std::string want;  // the text get_setting gives after the set, or the refusal's message
  bool ok = true;
};

inline SetCase refused(std::string key, std::string value, std::string msg) {
  return {std::move(key), std::move(value), std::move(msg), false};
}

inline void run_set_cases(const std::vector<SetCase>& cases) {
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.key + " = [" + c.value + "]");
    core::Config config;
    ASSERT_TRUE(core::set_setting(config, "input-device", "keep").has_value());
    const core::Config before = config;
    const auto set = core::set_setting(config, c.key, c.value);
    if (c.ok) {
      ASSERT_TRUE(set.has_value()) << set.error().message();
      const auto got = core::get_setting(config, c.key);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->value_or("<unset>"), c.want);
    } else {
      ASSERT_FALSE(set.has_value());
      EXPECT_EQ(set.error().kind, core::ConfigError::Kind::InvalidValue);
      EXPECT_EQ(set.error().message(), "invalid value for " + c.key + ": " + c.want);
      EXPECT_EQ(config, before) << "a refused set changes nothing";
    }
  }
}

}  // namespace varnalo::test

/*
 * Checks how parseParams turns "key=value" arguments into JSON parameters. The first table gives
 * the value expected for a single argument, covering both JSON kinds and the fallback to plain
 * text. The second gives argument lists that must fail, with a part of the message each must
 * produce.
 */
#include "devserver/params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::devserver {
namespace {

using ::testing::HasSubstr;

TEST(ParamsTest, JsonLookingValuesKeepTheirKindAndTheRestIsText) {
  struct Case {
    std::string argument;
    json::Value expected;
  };
  // Text that is not valid JSON falls back to a string: 007 has leading zeros and 1.2.3 is no
  // number. Quoting forces text, so "2" stays a string, and only the first "=" splits, so expr=a=b
  // gives a=b.
  const std::vector<Case> cases = {
      {"duration_minutes=2", 2},
      {"ratio=-1.5e2", -150.0},
      {"force=true", true},
      {"dry=false", false},
      {"nothing=null", nullptr},
      {R"(dependencies=["a","b"])", json::Value({"a", "b"})},
      {R"(options={"k":1})", json::Value({{"k", 1}})},
      {R"(version="2")", "2"},
      {"package_name=nginx", "nginx"},
      {"version=1.2.3", "1.2.3"},
      {"build=007", "007"},
      {"expr=a=b", "a=b"},
      {"empty=", ""},
      {"phrase=two words", "two words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto params = parseParams({c.argument});
    ASSERT_TRUE(params) << params.error().message;
    // Exactly one entry is required before begin() is dereferenced below.
    ASSERT_EQ(params->size(), 1u);
    EXPECT_EQ(params->begin()->second, c.expected);
  }
}

TEST(ParamsTest, MalformedArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"package_name"}, "package_name is not of the form key=value"},
      {{"=value"}, "=value is not of the form key=value"},
      {{"a=1", "a=2"}, "parameter a is given twice"},
      {{R"(deps=["a")"}, "parameter deps is not valid JSON"},
      {{"obj={"}, "parameter obj is not valid JSON"},
      {{R"(name="unterminated)"}, "parameter name is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto params = parseParams(c.arguments);
    ASSERT_FALSE(params) << c.arguments.front();
    EXPECT_THAT(params.error().message, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace halvane::devserver

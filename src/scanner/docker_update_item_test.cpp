/*
 * Checks shortDigest on both sides of its limits: 12 characters after the colon are kept and 11
 * give "unknown". The "a:" case shows that the cut follows the colon and not a fixed prefix
 * length.
 */
#include "scanner/docker_update_item.h"

#include <gtest/gtest.h>

namespace halvane::scanner {
namespace {

TEST(ShortDigest, KeepsTwelveDigitsAfterTheAlgorithm) {
  struct Case {
    std::string digest;
    std::string expected;
  };
  const Case cases[] = {
      {"sha256:d99fa9e1dbf34e9d2953d90d8d1befa216be635e411869166dcffd46ad0f7d9e", "d99fa9e1dbf3"},
      {"sha256:0123456789ab", "0123456789ab"},
      {"sha256:0123456789a", "unknown"},    // 11 after the colon
      {"d99fa9e1dbf34e9d2953", "unknown"},  // no colon
      {"a:0123456789abcdef", "0123456789ab"},
      {"sha256:", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortDigest(c.digest), c.expected) << c.digest;
  }
}

}  // namespace
}  // namespace halvane::scanner

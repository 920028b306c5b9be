/*
 * Checks that wholeSeconds drops the fraction instead of rounding: 999 milliseconds give 0, and
 * 59900 give 59, not 60.
 */
#include "installer/stopwatch.h"

#include <chrono>

#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

using std::chrono::milliseconds;

TEST(WholeSecondsTest, TruncatesTowardZero) {
  EXPECT_EQ(wholeSeconds(milliseconds(0)), 0);
  EXPECT_EQ(wholeSeconds(milliseconds(400)), 0);
  EXPECT_EQ(wholeSeconds(milliseconds(999)), 0);
  EXPECT_EQ(wholeSeconds(milliseconds(1000)), 1);
  EXPECT_EQ(wholeSeconds(milliseconds(59900)), 59);
  EXPECT_EQ(wholeSeconds(milliseconds(61999)), 61);
}

}  // namespace
}  // namespace halvane::installer

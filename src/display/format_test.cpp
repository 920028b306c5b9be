/*
 * Runs the formatting helpers, and the colours and icons of severities, over tables of inputs and
 * expected texts. Most rows sit on either side of a boundary, where a changed comparison or
 * rounding would show first. Each loop streams its input into the failure message, so a failing
 * row can be told from the others.
 */
#include "display/format.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "display/colors.h"
#include "model/severities.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using namespace std::chrono_literals;
using testing::FixedClock;

// The unit is settled before rounding: 1048575 / 1024 is 1023 in whole numbers, so the value stays
// in KB although 1023.999 then prints as 1024.0. The largest int64_t is just under 8 EB and rounds
// up to it.
TEST(FormatBytes, UnitsBoundariesAndRounding) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {-1, "-1 B"},
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the half goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75: the half goes to the even digit
      {1127, "1.1 KB"},  // 1.1005859375 rounds down
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1.0 PB"},
      {int64_t{1} << 60, "1.0 EB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
  }
}

// One nanosecond short of a limit must still give the smaller unit: 60s - 1ns is 59 seconds, not 1
// minute. A negative age lies below each limit, so -2h stays in seconds, and -5500ms loses its
// fraction toward zero to give -5.
TEST(FormatTimeSince, ThresholdsTruncateTowardZero) {
  const Timestamp now = Timestamp::fromUnix(1'750'000'000, 0, 3600);
  struct Case {
    Duration age;
    const char* text;
  } cases[] = {
      {0s, "0 seconds ago"},        {60s - 1ns, "59 seconds ago"}, {60s, "1 minutes ago"},
      {1h - 1ns, "59 minutes ago"}, {1h, "1 hours ago"},           {24h - 1ns, "23 hours ago"},
      {24h, "1 days ago"},          {48h - 1ns, "1 days ago"},     {48h, "2 days ago"},
      {-5500ms, "-5 seconds ago"},  // in the future
      {-2h, "-7200 seconds ago"},
  };
  const FixedClock clock(now);
  for (const auto& c : cases) {
    // The event may be recorded in another zone: only the instants count.
    EXPECT_EQ(formatTimeSince(testing::inUtc(now - c.age), clock), c.text) << c.age.count() << "ns";
  }
  EXPECT_EQ(formatElapsed(25h), "1 days");
}

// Twelve bytes fit a limit of 12; a thirteenth leaves 9 bytes and the dots. Seven "é" are 14
// bytes, so the cut at 9 keeps four of them and the first byte of the fifth. With a limit of 2 the
// dots alone remain, longer than the limit itself.
TEST(TruncateString, CutsBytesNotCharacters) {
  struct Case {
    std::string_view in;
    size_t maxLen;
    std::string_view out;
  } cases[] = {
      {"", 12, ""},
      {"sha256:abcde", 12, "sha256:abcde"},
      {"sha256:abcdef", 12, "sha256:ab..."},
      {"ééééééé", 12, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3..."},
      {"abcd", 2, "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateString(c.in, c.maxLen), c.out) << c.in << " " << c.maxLen;
  }
}

// "Critical" gets the red icon but the plain white colour, since only the icon ignores case.
// Callers that want the colour must pass small letters.
TEST(SeverityLook, ColourIsCaseSensitiveIconIsNot) {
  struct Case {
    std::string_view severity;
    std::string_view color;
    std::string_view icon;
  } cases[] = {
      {"critical", "\033[31m", "🔴"},  {"high", "\033[31m", "🔴"},
      {"medium", "\033[33m", "🟡"}, {"moderate", "\033[33m", "🟡"},
      {"low", "\033[32m", "🟢"},    {"info", "\033[34m", "🔵"},
      {"Critical", "\033[37m", "🔴"},  {"MODERATE", "\033[37m", "🟡"},
      {"important", "\033[31m", "🔴"}, {"Important", "\033[37m", "🔴"},
      {"", "\033[37m", "🔵"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getSeverityColor(c.severity), c.color) << c.severity;
    EXPECT_EQ(getPackageIcon(c.severity), c.icon) << c.severity;
  }
  // An empty version does not vanish but shows as a red "unknown"; the returned text already
  // includes its colour and reset.
  EXPECT_EQ(getVersionColor(""), "\033[31munknown\033[0m");
  EXPECT_EQ(getVersionColor("1:2.3-4"), "\033[36m1:2.3-4\033[0m");
}

// Walks the shared list of grades, so one added there without a colour and icon fails here. White
// and the blue icon are what the table above expects for an empty severity.
TEST(SeverityLook, EveryScannerGradeHasAColourAndAnIconOfItsOwn) {
  for (std::string_view severity : model::kSeverities) {
    EXPECT_NE(getSeverityColor(severity), color::kWhite) << severity;
    EXPECT_NE(getPackageIcon(severity), "🔵") << severity;
  }
  // Security updates are graded "important": they look as urgent as "critical".
  EXPECT_EQ(getSeverityColor("important"), getSeverityColor("critical"));
  EXPECT_EQ(getPackageIcon("important"), getPackageIcon("critical"));
}

TEST(FormatValue, TextFormsOfMetadataValues) {
  struct Case {
    json::Value value;
    const char* text;
  } cases[] = {
      {"plain text", "plain text"},
      {json::Value::array({"web", "db"}), "[web db]"},
      {json::Value::array(), "[]"},
      {3.0, "3"},
      {2.5, "2.5"},
      {1e21, "1e+21"},
      {int64_t{-7}, "-7"},
      {true, "true"},
      {nullptr, "null"},
      {json::Value::array({1.0, json::Value::array({"a", "b"}), false}), "[1 [a b] false]"},
      {json::Value{{"z", 1.0}, {"a", "<x>"}}, R"({"a":"\u003cx\u003e","z":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatValue(c.value), c.text) << c.value.dump();
  }
}

}  // namespace
}  // namespace halvane::display

#include "platform/http/retry_after.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

using std::chrono::seconds;

TEST(RetryAfter, SecondsOrADateCountedFromTheServersClock) {
  // The host's clock is two hours ahead of the server's.
  const Timestamp hostNow = parseHttpDate("Sun, 06 Nov 1994 10:00:00 GMT").value();
  const struct {
    const char* name;
    HttpHeaders headers;
    std::optional<seconds> wait;
  } cases[] = {
      {"Seconds", {{"Retry-After", "3600"}}, seconds(3600)},
      {"SecondsWithSpace", {{"retry-after", " 120 "}}, seconds(120)},
      {"Zero", {{"Retry-After", "0"}}, seconds(0)},
      {"Huge", {{"Retry-After", "99999999999999999999999"}}, seconds(int64_t{1} << 32)},
      {"DateFromTheAnswersDate",
       {{"Date", "Sun, 06 Nov 1994 08:00:00 GMT"},
        {"Retry-After", "Sun, 06 Nov 1994 08:30:00 GMT"}},
       seconds(1800)},
      {"DateWithoutADateFromNow", {{"Retry-After", "Sun, 06 Nov 1994 10:00:01 GMT"}}, seconds(1)},
      {"DateWithABadDateFromNow",
       {{"Date", "yesterday"}, {"Retry-After", "Sunday, 06-Nov-94 10:10:00 GMT"}},
       seconds(600)},
      {"DatePassed", {{"Retry-After", "Sun, 06 Nov 1994 09:00:00 GMT"}}, seconds(0)},
      {"Missing", {{"Date", "Sun, 06 Nov 1994 08:00:00 GMT"}}, std::nullopt},
      {"Negative", {{"Retry-After", "-5"}}, std::nullopt},
      {"Fraction", {{"Retry-After", "1.5"}}, std::nullopt},
      {"Words", {{"Retry-After", "later"}}, std::nullopt},
      {"Empty", {{"Retry-After", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retryAfter(c.headers, hostNow), c.wait);
  }
}

}  // namespace
}  // namespace halvane

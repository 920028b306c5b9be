#include "service/checkin_backoff.h"

#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "support/journal_stream.h"

namespace halvane::service {
namespace {

using client::ServerAnswer;
using halvane::testing::ScopedJournal;
using std::chrono::hours;
using std::chrono::seconds;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Draws the top of each range and remembers the ranges.
class BackoffTest : public ::testing::Test {
 protected:
  CheckInBackoff backoff{[this](int64_t low, int64_t high) {
    ranges.emplace_back(low, high);
    return high;
  }};
  Ranges ranges;
  log::Capture logged;
};

const ServerAnswer kNoAnswer{};
const ServerAnswer kUnavailable{.status = 503};

TEST_F(BackoffTest, RepeatedFailuresWaitLongerUpToTheCapAndASuccessEndsIt) {
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300));
  std::vector<int64_t> waits;
  for (const ServerAnswer& answer : {kNoAnswer, kUnavailable, ServerAnswer{.status = 500},
                                     ServerAnswer{.status = 429}, kNoAnswer}) {
    backoff.failed(answer);
    waits.push_back(backoff.nextWait(seconds(300)).count());
  }
  // Capped at five intervals.
  EXPECT_EQ(waits, (std::vector<int64_t>{600, 1200, 1500, 1500, 1500}));
  // Full jitter above the interval: never sooner than the interval.
  EXPECT_EQ(ranges, (Ranges{{300, 600}, {300, 1200}, {300, 1500}, {300, 1500}, {300, 1500}}));
  EXPECT_EQ(logged.messages(),
            "⏳ 1 failed check-in in a row: next check-in in 600s\n"
            "⏳ 2 failed check-ins in a row: next check-in in 1200s\n"
            "⏳ 3 failed check-ins in a row: next check-in in 1500s\n"
            "⏳ 4 failed check-ins in a row: next check-in in 1500s\n"
            "⏳ 5 failed check-ins in a row: next check-in in 1500s\n");

  backoff.succeeded();
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300));
  EXPECT_EQ(ranges.size(), 5u);
  // A long outage does not overflow.
  for (int i = 0; i < 200; ++i)
    backoff.failed(kNoAnswer);
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(1500));
}

// After an outage a fleet is back within a few caps: the cap follows the
// interval, within five minutes and an hour, and never undercuts the base.
TEST(BackoffWindow, TheCapIsFiveIntervalsWithinFiveMinutesAndAnHour) {
  const struct {
    seconds interval;
    int failures;
    seconds low;
    seconds high;
  } cases[] = {
      {seconds(60), 1, seconds(60), seconds(120)},
      {seconds(60), 2, seconds(60), seconds(240)},
      {seconds(60), 3, seconds(60), seconds(300)},  // five minutes, not 480 s
      {seconds(60), 40, seconds(60), seconds(300)},
      {seconds(5), 1, seconds(30), seconds(60)},   // rapid polling backs off from half a minute
      {seconds(5), 9, seconds(30), seconds(300)},  // ... up to the five minutes
      {seconds(0), 9, seconds(30), seconds(300)},
      {seconds(-5), 9, seconds(30), seconds(300)},
      {seconds(120), 9, seconds(120), seconds(600)},
      {seconds(300), 2, seconds(300), seconds(1200)},
      {seconds(300), 3, seconds(300), seconds(1500)},
      {seconds(900), 9, seconds(900), seconds(3600)},  // 75 minutes would pass the hour
      {seconds(3600), 9, seconds(3600), seconds(3600)},
      {seconds(7200), 3, seconds(7200), seconds(7200)},  // never sooner than the interval
      {hours(24 * 365 * 1000), 3, hours(24 * 365 * 1000), hours(24 * 365 * 1000)},
      {seconds(60), 0, seconds(60), seconds(60)},
  };
  for (const auto& c : cases) {
    const BackoffWindow window = backoffWindow(c.interval, c.failures);
    EXPECT_EQ(window.low, c.low) << c.interval.count() << " s, " << c.failures;
    EXPECT_EQ(window.high, c.high) << c.interval.count() << " s, " << c.failures;
  }
}

// A token renewal that a check-in needed is paced as the check-in would be,
// and its line says what failed.
TEST_F(BackoffTest, AFailedRenewalCountsInTheSameRowAndSaysSo) {
  using Attempt = CheckInBackoff::Attempt;
  const ScopedJournal journal;  // errors there
  backoff.failed(kUnavailable);
  backoff.failed(kNoAnswer, Attempt::tokenRenewal);
  EXPECT_EQ(backoff.nextWait(seconds(60)), seconds(240));
  backoff.failed({.status = 503}, Attempt::tokenRenewal);
  EXPECT_EQ(backoff.nextWait(seconds(60)), seconds(300));
  backoff.failed({.status = 503, .retryAfter = seconds(600)}, Attempt::tokenRenewal);
  EXPECT_EQ(backoff.nextWait(seconds(60)), seconds(600));
  // A refused refresh token is no reason to wait longer.
  backoff.failed({.status = 401}, Attempt::tokenRenewal);
  EXPECT_EQ(backoff.nextWait(seconds(60)), seconds(60));
  EXPECT_EQ(ranges, (Ranges{{60, 240}, {60, 300}}));
  EXPECT_EQ(logged.text(),
            "<3>⏳ token renewal failed: no answer; next attempt in 240s\n"
            "<3>⏳ token renewal failed: 503; next attempt in 300s\n"
            "<3>⏳ token renewal failed: 503 (retry after 600s); next attempt in 600s\n");
}

TEST_F(BackoffTest, RetryAfterIsHonouredWithinTheIntervalAndSixHours) {
  const struct {
    ServerAnswer answer;
    seconds interval;
    seconds wait;
  } cases[] = {
      {{.status = 429, .retryAfter = seconds(3600)}, seconds(300), seconds(3600)},
      {{.status = 503, .retryAfter = seconds(7200)}, seconds(300), seconds(7200)},
      // Never sooner than the interval, never longer than six hours.
      {{.status = 503, .retryAfter = seconds(1)}, seconds(300), seconds(300)},
      {{.status = 429, .retryAfter = seconds(0)}, seconds(0), seconds(0)},
      {{.status = 503, .retryAfter = hours(48)}, seconds(300), hours(6)},
      // Other statuses back off without reading it.
      {{.status = 500, .retryAfter = seconds(5)}, seconds(300), seconds(600)},
  };
  for (const auto& c : cases) {
    CheckInBackoff fresh([](int64_t, int64_t high) { return high; });
    fresh.failed(c.answer);
    EXPECT_EQ(fresh.nextWait(c.interval), c.wait) << c.answer.status;
  }
  log::Capture once;
  backoff.failed({.status = 429, .retryAfter = seconds(3600)});
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(3600));
  EXPECT_EQ(once.messages(),
            "⏳ The server answered 429 and asked to retry after 3600s: next check-in in 3600s\n");
  EXPECT_TRUE(ranges.empty());
  // Asked once, not for the failures after it.
  backoff.failed(kNoAnswer);
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(1200));
}

TEST_F(BackoffTest, AnswersThatAreNotAboutLoadKeepTheInterval) {
  backoff.failed(kNoAnswer);
  for (int status : {200, 400, 401, 404}) {
    backoff.failed({.status = status});  // an undecodable 200, a refused request, ...
    EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300)) << status;
  }
  EXPECT_EQ(logged.messages(), "");
}

TEST_F(BackoffTest, ShortIntervalsBackOffFromHalfAMinute) {
  for (const seconds interval : {seconds(0), seconds(5), seconds(-5)}) {
    CheckInBackoff fresh([this](int64_t low, int64_t high) {
      ranges.emplace_back(low, high);
      return low;
    });
    fresh.failed(kNoAnswer);
    EXPECT_EQ(fresh.nextWait(interval), seconds(30));
  }
  EXPECT_EQ(ranges, (Ranges{{30, 60}, {30, 60}, {30, 60}}));
}

}  // namespace
}  // namespace halvane::service

/*
 * Checks the waits and log lines of CheckInBackoff with the random draw replaced by a fixed
 * choice, so that each wait is an exact number. The fixture's backoff draws the top of the range
 * and records the range, which lets a test tell a drawn wait from one that was not drawn. Cases
 * that must not inherit a failure count build a backoff of their own.
 */
#include "agent/checkin_backoff.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace halvane::agent {
namespace {

using client::ServerAnswer;
using std::chrono::hours;
using std::chrono::seconds;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Draws the top of each range and remembers the ranges.
class BackoffTest : public ::testing::Test {
 protected:
  // The lambda reaches ranges through this although ranges is declared further down; it is only
  // called from nextWait(), when the whole fixture exists.
  CheckInBackoff backoff{[this](int64_t low, int64_t high) {
    ranges.emplace_back(low, high);
    return high;
  }};
  Ranges ranges;
  log::Capture logged;
};

// Left at its defaults, which the backoff has to take as no answer at all.
const ServerAnswer kNoAnswer{};
const ServerAnswer kUnavailable{.status = 503};

TEST_F(BackoffTest, RepeatedFailuresWaitLongerUpToTheCapAndASuccessEndsIt) {
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300));
  std::vector<int64_t> waits;
  for (const ServerAnswer& answer : {kNoAnswer, kUnavailable, ServerAnswer{.status = 500},
                                     ServerAnswer{.status = 429}, kNoAnswer, kNoAnswer}) {
    backoff.failed(answer);
    waits.push_back(backoff.nextWait(seconds(300)).count());
  }
  // Drawing the top makes each wait the ceiling: 300 doubled once, twice and three times, then
  // 4800 cut to the cap of 3600. The kinds of failure are mixed because they share one count.
  EXPECT_EQ(waits, (std::vector<int64_t>{600, 1200, 2400, 3600, 3600, 3600}));
  // Full jitter above the interval: never sooner than the interval.
  EXPECT_EQ(ranges,
            (Ranges{{300, 600}, {300, 1200}, {300, 2400}, {300, 3600}, {300, 3600}, {300, 3600}}));
  EXPECT_EQ(logged.messages(),
            "⏳ 1 failed check-in in a row: next check-in in 600s\n"
            "⏳ 2 failed check-ins in a row: next check-in in 1200s\n"
            "⏳ 3 failed check-ins in a row: next check-in in 2400s\n"
            "⏳ 4 failed check-ins in a row: next check-in in 3600s\n"
            "⏳ 5 failed check-ins in a row: next check-in in 3600s\n"
            "⏳ 6 failed check-ins in a row: next check-in in 3600s\n");

  backoff.succeeded();
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300));
  // Still the six ranges from above: a wait outside a backoff is the interval itself and draws
  // nothing.
  EXPECT_EQ(ranges.size(), 6u);
  // A long outage does not overflow.
  for (int i = 0; i < 200; ++i)
    backoff.failed(kNoAnswer);
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(3600));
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
    // A new backoff for each case keeps the count at one, so the 500 waits 300 * 2 = 600 and its
    // Retry-After of 5 plays no part.
    CheckInBackoff fresh([](int64_t, int64_t high) { return high; });
    fresh.failed(c.answer);
    EXPECT_EQ(fresh.nextWait(c.interval), c.wait) << c.answer.status;
  }
  // Opened after the loop, so that it holds the one line expected below and not those of the
  // cases.
  log::Capture once;
  backoff.failed({.status = 429, .retryAfter = seconds(3600)});
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(3600));
  EXPECT_EQ(once.messages(),
            "⏳ The server answered 429 and asked to retry after 3600s: next check-in in 3600s\n");
  // A wait the server asked for is not drawn at random.
  EXPECT_TRUE(ranges.empty());
  // Asked once, not for the failures after it.
  backoff.failed(kNoAnswer);
  // The 429 counted as the first failure, so this second one has a ceiling of 300 * 4 = 1200.
  EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(1200));
}

TEST_F(BackoffTest, AnswersThatAreNotAboutLoadKeepTheInterval) {
  // Gives the 200 a backoff to end; the statuses after it start from a count of zero.
  backoff.failed(kNoAnswer);
  for (int status : {200, 400, 401, 404}) {
    backoff.failed({.status = status});  // an undecodable 200, a refused request, ...
    EXPECT_EQ(backoff.nextWait(seconds(300)), seconds(300)) << status;
  }
  EXPECT_EQ(logged.messages(), "");
}

TEST_F(BackoffTest, ShortIntervalsBackOffFromHalfAMinute) {
  for (const seconds interval : {seconds(0), seconds(5), seconds(-5)}) {
    // Draws the bottom of the range instead, since the shortest possible wait is what matters
    // here.
    CheckInBackoff fresh([this](int64_t low, int64_t high) {
      ranges.emplace_back(low, high);
      return low;
    });
    fresh.failed(kNoAnswer);
    EXPECT_EQ(fresh.nextWait(interval), seconds(30));
  }
  // Zero, 5 and -5 seconds all end up with the base of 30, and one failure doubles it to 60.
  EXPECT_EQ(ranges, (Ranges{{30, 60}, {30, 60}, {30, 60}}));
}

}  // namespace
}  // namespace halvane::agent

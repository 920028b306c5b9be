#include "fleet/fleet_figures.h"

#include <gtest/gtest.h>

namespace halvane::fleet {
namespace {

using Kind = Visit::Kind;

Visit checkIn(int agent, double at, int status = 200, std::optional<int> retryAfter = {}) {
  return {
      .agent = agent, .at = at, .kind = Kind::checkIn, .status = status, .retryAfter = retryAfter};
}

TEST(FleetFigures, SecondLoadCountsEverySecondOfTheSpanIdleOnesToo) {
  const std::vector<Visit> visits = {checkIn(0, 10.2),
                                     checkIn(1, 10.9),
                                     checkIn(2, 10.99),
                                     checkIn(0, 12.5),
                                     checkIn(1, 19.9),
                                     // outside [10, 20), or not a check-in
                                     checkIn(2, 9.99),
                                     checkIn(2, 20),
                                     {.agent = 3, .at = 11, .kind = Kind::renewal}};
  const SecondLoad load = secondLoad(visitsOf(visits, Kind::checkIn, 10, 20), 10, 20);
  EXPECT_EQ(load.peak, 3);
  EXPECT_DOUBLE_EQ(load.mean, 0.5);
  EXPECT_DOUBLE_EQ(load.perMinute, 30);
}

TEST(FleetFigures, TheNarrowestPartOfTheSecondWrapsRound) {
  const struct {
    const char* name;
    std::vector<double> fractions;
    double share;
    double milliseconds;
  } cases[] = {
      {"in step", {0.20, 0.21, 0.22, 0.25, 0.23, 0.24, 0.26, 0.22, 0.23, 0.80}, 0.9, 60},
      // 0.95 to 0.05 across the second's end: 100 ms, not 900.
      {"across the end", {0.95, 0.97, 0.99, 0.01, 0.03, 0.05, 0.96, 0.98, 0.02, 0.5}, 0.9, 100},
      {"spread evenly", {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 0.9, 800},
      {"one", {0.4}, 0.9, 0},
  };
  for (const auto& c : cases) {
    std::vector<Visit> visits;
    for (size_t i = 0; i < c.fractions.size(); ++i)
      visits.push_back(checkIn(0, 100.0 * static_cast<double>(i) + c.fractions[i]));
    EXPECT_NEAR(narrowestPartOfTheSecond(visits, c.share), c.milliseconds, 1e-6) << c.name;
  }
}

// Ten agents, one check-in a minute each while steady (ten a minute); the
// outage ends at 1000.
TEST(FleetFigures, RecoveryMeasuresTheFirstMinuteTheReturnAndTheStragglers) {
  const SecondLoad steady{.mean = 10.0 / 60, .peak = 2, .perMinute = 10};
  std::vector<Visit> visits;
  visits.push_back(checkIn(0, 990));  // before the end: not counted
  visits.push_back(checkIn(0, 1000.5));
  visits.push_back(checkIn(1, 1001, 503));  // refused: not back
  visits.push_back(checkIn(1, 1001.2));
  visits.push_back(checkIn(2, 1001.7));
  // Agents 0-8 back within 150 s, then every 6 s; agent 9 after 400 s.
  for (int agent = 3; agent < 9; ++agent)
    visits.push_back(checkIn(agent, 1000 + 20.0 * agent));
  for (double t = 1150; t < 1400; t += 6)
    visits.push_back(checkIn(static_cast<int>(t) % 9, t));
  visits.push_back(checkIn(9, 1400));

  const Recovery back = recovery(visits, 10, 1000, 600, steady);
  EXPECT_DOUBLE_EQ(back.firstMinute, 0.3);    // 0, 1 and 2; 3 came at 60
  EXPECT_DOUBLE_EQ(back.busiestSecond, 1.0);  // two in second 1001: the refused one is not back
  ASSERT_TRUE(back.ninetyPercentAfter.has_value());
  // [127, 187): agent 7 at 140 and the series from 150 to 186, nine.
  EXPECT_DOUBLE_EQ(*back.ninetyPercentAfter, 187);
  ASSERT_TRUE(back.halfBackAfter.has_value());
  EXPECT_DOUBLE_EQ(*back.halfBackAfter, 80);  // the fifth: agent 4
  ASSERT_TRUE(back.allBackAfter.has_value());
  EXPECT_DOUBLE_EQ(*back.allBackAfter, 400);

  visits.pop_back();
  EXPECT_FALSE(recovery(visits, 10, 1000, 600, steady).allBackAfter.has_value());

  // A burst after the first ten minutes is no longer the return's.
  for (int agent = 0; agent < 4; ++agent)
    visits.push_back(checkIn(agent, 1700.5));
  EXPECT_DOUBLE_EQ(recovery(visits, 10, 1000, 1200, steady).busiestSecond, 1.0);
  EXPECT_DOUBLE_EQ(recovery(visits, 10, 1000, 1200, {.peak = 1, .perMinute = 10}).busiestSecond,
                   2.0);
}

TEST(FleetFigures, RetryAfterIsObeyedWhenTheAgentsNextRequestComesNoSooner) {
  const std::vector<Visit> visits = {
      checkIn(0, 100, 503, 600),
      checkIn(0, 700.2),  // obeyed
      checkIn(1, 100, 503, 600),
      checkIn(1, 400),  // early: half the wait
      checkIn(2, 100, 503, 600),
      {.agent = 2, .at = 699.999, .kind = Kind::renewal},  // within tolerance
      checkIn(3, 100, 503, 600),                           // never followed
      checkIn(4, 100, 503),
      checkIn(4, 110),  // nothing asked
  };
  const Obedience obeyed = retryAfterObedience(visits, 0.01);
  EXPECT_EQ(obeyed.asked, 4);
  EXPECT_EQ(obeyed.followed, 3);
  EXPECT_EQ(obeyed.early, 1);
  ASSERT_TRUE(obeyed.shortestShare.has_value());
  EXPECT_DOUBLE_EQ(*obeyed.shortestShare, 0.5);
}

TEST(FleetFigures, BackoffWaitsAreCountedByFailuresInARowAgainstTheirBounds) {
  const std::vector<Visit> visits = {
      // Agent 0: waits 70, 200 after one and two failures, then through.
      checkIn(0, 0, 503),
      checkIn(0, 70, 503),
      checkIn(0, 270),
      checkIn(0, 330, 503),
      checkIn(0, 335),  // too soon after a first failure
      // Agent 1: one wait of 500 after its first failure: too long.
      checkIn(1, 10, 0),
      checkIn(1, 510),
  };
  const BackoffWaits waits = backoffWaits(visits, 0, 1000, [](int failures) {
    return std::pair{60.0, 60.0 * (1 << failures) + 30};
  });
  EXPECT_EQ(waits.waits, 4);
  EXPECT_EQ(waits.outside, 2);
  EXPECT_EQ(waits.byFailures.at(1), (std::pair{5.0, 500.0}));
  EXPECT_EQ(waits.byFailures.at(2), (std::pair{200.0, 200.0}));
}

}  // namespace
}  // namespace halvane::fleet

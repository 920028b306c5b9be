#pragma once

// The figures of a fleet run, from what the recording server saw. Times are
// in the fleet's own seconds (simulated time: real time multiplied by the
// sleep divisor), counted from the instant the fleet started.

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace halvane::fleet {

// One request that reached the server, and what it answered.
struct Visit {
  enum class Kind { checkIn, renewal, systemInfo };
  int agent = 0;
  double at = 0;
  Kind kind = Kind::checkIn;
  int status = 200;
  std::optional<int> retryAfter;  // seconds the answer asked for
};

// The visits of one kind within [from, to), in order of arrival.
std::vector<Visit> visitsOf(const std::vector<Visit>& visits, Visit::Kind kind, double from,
                            double to);

// Check-ins per second within [from, to): the mean, the busiest second, and
// the visits per minute.
struct SecondLoad {
  double mean = 0;
  int peak = 0;
  double perMinute = 0;
};
SecondLoad secondLoad(const std::vector<Visit>& visits, double from, double to);

// The narrowest part of the second (wrapping round) that holds `share` of
// the visits' fractions of a second, in milliseconds: about share * 1000 for
// arrivals spread over the second, small for a fleet that keeps in step.
double narrowestPartOfTheSecond(const std::vector<Visit>& visits, double share);

// How the fleet came back in the `span` after an outage that ended at `end`,
// against the steady state before it.
struct Recovery {
  double firstMinute = 0;  // check-ins in the first minute, in normal minutes
  // The busiest second of the first ten minutes (or the span, if shorter),
  // in steady peak seconds.
  double busiestSecond = 0;
  // The end of the first minute after `end` that brought at least 90 % of a
  // normal minute's check-ins.
  std::optional<double> ninetyPercentAfter;
  std::optional<double> halfBackAfter;  // half the agents had checked in again
  std::optional<double> allBackAfter;   // every agent had
};
Recovery recovery(const std::vector<Visit>& checkIns, int agents, double end, double span,
                  const SecondLoad& steady);

// Answers that asked to retry after a while, and whether the agent's next
// request came too early (sooner than asked, less `tolerance`).
struct Obedience {
  int asked = 0;     // answers with Retry-After
  int followed = 0;  // of them, followed by another request of the agent
  int early = 0;
  std::optional<double> shortestShare;  // the shortest wait as a share of what was asked
};
Obedience retryAfterObedience(const std::vector<Visit>& visits, double tolerance);

// The waits of each agent between failed check-ins in a row (any status but
// 200) within [from, to), against the bounds of the n-th failure in a row.
struct BackoffWaits {
  int waits = 0;
  int outside = 0;
  // By the failures in a row before the wait: the shortest and longest.
  std::map<int, std::pair<double, double>> byFailures;
};
using WaitBounds = std::function<std::pair<double, double>(int failures)>;
BackoffWaits backoffWaits(const std::vector<Visit>& visits, double from, double to,
                          const WaitBounds& bounds);

// Per agent, the count of visits of a kind within [from, to): the mean and
// the most.
struct PerAgent {
  double mean = 0;
  int most = 0;
};
PerAgent perAgent(const std::vector<Visit>& visits, int agents, Visit::Kind kind, double from,
                  double to);

}  // namespace halvane::fleet

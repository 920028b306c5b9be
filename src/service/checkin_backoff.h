#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "client/client.h"

namespace halvane::service {

// The longest wait a Retry-After is honoured for.
inline constexpr std::chrono::seconds kMaxRetryAfter = std::chrono::hours(6);
// The longest wait of the exponential backoff, whatever the interval.
inline constexpr std::chrono::seconds kMaxBackoff = std::chrono::hours(1);
// The backoff's cap is this many polling intervals...
inline constexpr int kBackoffCapIntervals = 5;
// ...but never below this, so that short intervals still back off.
inline constexpr std::chrono::seconds kMinBackoffCap = std::chrono::minutes(5);
// The smallest base of the exponential backoff, for short or no intervals.
inline constexpr std::chrono::seconds kMinBackoffBase = std::chrono::seconds(30);

// The range the wait after the n-th failure in a row is drawn from.
struct BackoffWindow {
  std::chrono::seconds low;   // the base: the interval, at least kMinBackoffBase
  std::chrono::seconds high;  // min(cap, base * 2^n), at least the base
};

// The cap is proportional to the interval, min(kMaxBackoff,
// max(kMinBackoffCap, kBackoffCapIntervals * interval)), and never below the
// base: a fleet that polls every minute is back within minutes of the end of
// an outage, while one that polls hourly waits no less than its interval.
BackoffWindow backoffWindow(std::chrono::seconds interval, int failures);

// Paces the check-ins while the server is unreachable or shedding load, so
// that a fleet does not press a server that is down or overloaded:
// - a 429 or 503 answer with Retry-After waits what it asks for: at least the
//   polling interval, at most kMaxRetryAfter;
// - otherwise the n-th failure in a row of that kind (no answer: refused
//   connection, time-out, TLS; a 5xx; a 429) waits a random whole number of
//   seconds in backoffWindow(interval, n) (full jitter above the interval: a
//   fleet spreads out and no host checks in sooner than it would have);
// - any other answer, a success first of all, ends the backoff: the next wait
//   is the interval again.
// A token renewal that a check-in needed is an attempt like the check-in: its
// answer counts in the same row.
class CheckInBackoff {
 public:
  // A whole number drawn uniformly from [low, high].
  using RandomBetween = std::function<int64_t(int64_t low, int64_t high)>;
  // Which request of the pass the answer was to.
  enum class Attempt { checkIn, tokenRenewal };

  explicit CheckInBackoff(RandomBetween randomBetween) : random_(std::move(randomBetween)) {}

  // The check-in went through.
  void succeeded();
  // The pass failed with this answer to its last request.
  void failed(const client::ServerAnswer& answer, Attempt attempt = Attempt::checkIn);

  // The wait before the next check-in: `interval` unless backing off, in
  // which case the wait is logged, once.
  std::chrono::seconds nextWait(std::chrono::seconds interval) const;

 private:
  RandomBetween random_;
  int failures_ = 0;                                // in a row, of the kinds that back off
  int lastStatus_ = 0;                              // of the last of them
  Attempt lastAttempt_ = Attempt::checkIn;          // what the last of them answered
  std::optional<std::chrono::seconds> retryAfter_;  // what it asked for
};

}  // namespace halvane::service

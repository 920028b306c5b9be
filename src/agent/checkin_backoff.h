#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "client/client.h"

namespace halvane::agent {

// The longest wait a Retry-After is honoured for.
inline constexpr std::chrono::seconds kMaxRetryAfter = std::chrono::hours(6);
// The longest wait of the exponential backoff.
inline constexpr std::chrono::seconds kMaxBackoff = std::chrono::hours(1);
// The smallest base of the exponential backoff, for short or no intervals.
inline constexpr std::chrono::seconds kMinBackoffBase = std::chrono::seconds(30);

// Paces the check-ins while the server is unreachable or shedding load, so
// that a fleet does not press a server that is down or overloaded:
// - a 429 or 503 answer with Retry-After waits what it asks for: at least the
//   polling interval, at most kMaxRetryAfter;
// - otherwise the n-th failure in a row of that kind (no answer: refused
//   connection, time-out, TLS; a 5xx; a 429) waits a random whole number of
//   seconds between the base and min(kMaxBackoff, base * 2^n), the base being
//   the polling interval, or kMinBackoffBase when that is shorter (full
//   jitter above the interval: a fleet spreads out and no host checks in
//   sooner than it would have);
// - any other answer, a success first of all, ends the backoff: the next wait
//   is the interval again.
class CheckInBackoff {
 public:
  // A whole number drawn uniformly from [low, high].
  using RandomBetween = std::function<int64_t(int64_t low, int64_t high)>;

  explicit CheckInBackoff(RandomBetween randomBetween) : random_(std::move(randomBetween)) {}

  // The check-in went through.
  void succeeded();
  // The check-in failed with this answer to its last request.
  void failed(const client::ServerAnswer& answer);

  // The wait before the next check-in: `interval` unless backing off, in
  // which case the wait is logged, once.
  std::chrono::seconds nextWait(std::chrono::seconds interval) const;

 private:
  RandomBetween random_;
  int failures_ = 0;                                // in a row, of the kinds that back off
  int lastStatus_ = 0;                              // of the last of them
  std::optional<std::chrono::seconds> retryAfter_;  // what it asked for
};

}  // namespace halvane::agent

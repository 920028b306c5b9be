/*
 * Converts a wall-clock end time to a monotonic one, then answers later calls by subtracting the
 * current monotonic reading, with sums that saturate instead of wrapping.
 */
#include "service/rapid_polling_timer.h"

#include <limits>

namespace halvane::service {
namespace {

// a + b, held within the range of a Duration.
Duration saturatingSum(Duration a, Duration b) {
  using Rep = Duration::rep;
  Rep sum = 0;
  if (!__builtin_add_overflow(a.count(), b.count(), &sum)) return Duration(sum);
  // Only operands of the same sign can overflow, so the sign of b tells which limit was passed.
  return b.count() > 0 ? Duration(std::numeric_limits<Rep>::max())
                       : Duration(std::numeric_limits<Rep>::min());
}

}  // namespace

Duration RapidPollingTimer::remaining(const config::Config& cfg, const Clock& clock) {
  if (!measured_ || !cfg.rapidPollingUntil.sameInstant(until_)) {
    until_ = cfg.rapidPollingUntil;
    monotonicEnd_ = saturatingSum(clock.monotonic(), cfg.rapidPollingUntil.since(clock.now()));
    measured_ = true;
  }
  return saturatingSum(monotonicEnd_, -clock.monotonic());
}

}  // namespace halvane::service

/*
 * Turns a run of failed check-ins into the wait before the next one. failed() and succeeded() only
 * keep the record of the run; nextWait() reads it and takes the wait from a stored Retry-After, or
 * else from a random draw within backoffWindow(). An answer must therefore be recorded before
 * nextWait() is called, and a repeated call while backing off logs again.
 */
#include "service/checkin_backoff.h"

#include <algorithm>
#include <string>

#include "platform/os/log.h"

namespace halvane::service {
namespace {

using std::chrono::seconds;

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;

// No answer at all, the server's own failures, and its request to slow down.
bool backsOff(int status) {
  return status == 0 || status >= 500 || status == kTooManyRequests;
}

std::string answered(int status) {
  return status == 0 ? std::string("no answer") : std::to_string(status);
}

}  // namespace

BackoffWindow backoffWindow(seconds interval, int failures) {
  const seconds base = std::max({interval, seconds(0), kMinBackoffBase});
  // Dividing first keeps a huge interval from overflowing the product: above 3600 / 5 = 720 s the
  // hour is taken outright.
  const seconds proportional =
      interval > kMaxBackoff / kBackoffCapIntervals ? kMaxBackoff : interval * kBackoffCapIntervals;
  // The outer max serves intervals beyond the hour: 7200 s gets a cap of 7200 s, so low never
  // exceeds high.
  const seconds cap = std::max(base, std::clamp(proportional, kMinBackoffCap, kMaxBackoff));
  // base * 2^failures, without overflowing on a long outage.
  seconds ceiling = base;
  // With base 300 and cap 1500 this runs 600, 1200, 2400 and stops; the min below makes it 1500.
  for (int i = 0; i < failures && ceiling < cap; ++i)
    ceiling *= 2;
  return {.low = base, .high = std::min(ceiling, cap)};
}

void CheckInBackoff::succeeded() {
  failures_ = 0;
  lastStatus_ = 0;
  retryAfter_.reset();
}

void CheckInBackoff::failed(const client::ServerAnswer& answer, Attempt attempt) {
  if (!backsOff(answer.status)) {
    succeeded();
    return;
  }
  ++failures_;
  lastStatus_ = answer.status;
  lastAttempt_ = attempt;
  const bool asksToWait = answer.status == kTooManyRequests || answer.status == kServiceUnavailable;
  // Replaced on every failure that backs off, so an older Retry-After does not outlive its answer.
  retryAfter_ = asksToWait ? answer.retryAfter : std::nullopt;
}

seconds CheckInBackoff::nextWait(seconds interval) const {
  if (failures_ == 0) return interval;
  const bool renewal = lastAttempt_ == Attempt::tokenRenewal;
  const seconds floor = std::max(interval, seconds(0));
  if (retryAfter_) {
    // std::clamp needs its lower bound not above the upper, so an interval of 8 h raises the limit
    // to 8 h.
    const seconds wait = std::clamp(*retryAfter_, floor, std::max(floor, kMaxRetryAfter));
    if (renewal) {
      log::error("⏳ token renewal failed: {} (retry after {}s); next attempt in {}s", lastStatus_,
                 retryAfter_->count(), wait.count());
    } else {
      log::info("⏳ The server answered {} and asked to retry after {}s: next check-in in {}s",
                lastStatus_, retryAfter_->count(), wait.count());
    }
    return wait;
  }
  const BackoffWindow window = backoffWindow(interval, failures_);
  const seconds wait(random_(window.low.count(), window.high.count()));
  if (renewal) {
    log::error("⏳ token renewal failed: {}; next attempt in {}s", answered(lastStatus_),
               wait.count());
  } else {
    log::error("⏳ {} failed check-in{} in a row: next check-in in {}s", failures_,
               failures_ == 1 ? "" : "s", wait.count());
  }
  return wait;
}

}  // namespace halvane::service

/*
 * Turns the outcomes of check-ins into the wait before the next one. failed() and succeeded() only
 * record state, and nextWait() computes from it without changing it, so an outcome has to be
 * recorded before the wait is asked for.
 */
#include "agent/checkin_backoff.h"

#include <algorithm>

#include "platform/log.h"

namespace halvane::agent {
namespace {

using std::chrono::seconds;

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;

// No answer at all, the server's own failures, and its request to slow down.
bool backsOff(int status) {
  return status == 0 || status >= 500 || status == kTooManyRequests;
}

}  // namespace

void CheckInBackoff::succeeded() {
  failures_ = 0;
  lastStatus_ = 0;
  retryAfter_.reset();
}

void CheckInBackoff::failed(const client::ServerAnswer& answer) {
  if (!backsOff(answer.status)) {
    succeeded();
    return;
  }
  ++failures_;
  lastStatus_ = answer.status;
  const bool asksToWait = answer.status == kTooManyRequests || answer.status == kServiceUnavailable;
  // Replaced on each failure that backs off, so a wait asked for earlier does not outlive the next
  // such failure.
  retryAfter_ = asksToWait ? answer.retryAfter : std::nullopt;
}

seconds CheckInBackoff::nextWait(seconds interval) const {
  if (failures_ == 0) return interval;
  const seconds floor = std::max(interval, seconds(0));
  if (retryAfter_) {
    // An interval above six hours raises the upper bound with it, because std::clamp needs its low
    // bound not above its high one.
    const seconds wait = std::clamp(*retryAfter_, floor, std::max(floor, kMaxRetryAfter));
    log::printf("⏳ The server answered {} and asked to retry after {}s: next check-in in {}s",
                lastStatus_, retryAfter_->count(), wait.count());
    return wait;
  }
  const seconds base = std::max(floor, kMinBackoffBase);
  const seconds cap = std::max(base, kMaxBackoff);
  // base * 2^failures, without overflowing on a long outage.
  seconds ceiling = base;
  // With a base of 300 and four failures this gives 600, 1200, 2400, 4800, and the line below cuts
  // 4800 to 3600.
  for (int i = 0; i < failures_ && ceiling < cap; ++i)
    ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  const seconds wait(random_(base.count(), ceiling.count()));
  log::printf("⏳ {} failed check-in{} in a row: next check-in in {}s", failures_,
              failures_ == 1 ? "" : "s", wait.count());
  return wait;
}

}  // namespace halvane::agent

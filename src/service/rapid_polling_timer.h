#pragma once

#include "config/config.h"
#include "platform/base/time.h"

namespace halvane::service {

// Measures the configured rapid-polling period on the clock's monotonic
// reading, so that a step of the wall clock (a day back, an hour forward)
// neither stretches nor cuts it short. The end time stays a wall-clock time
// in the configuration; it is turned into a monotonic one when first seen
// and again whenever it changes (a heartbeat command, a restart).
class RapidPollingTimer {
 public:
  // The time left of the period that ends at cfg.rapidPollingUntil: more
  // than zero while it lasts, zero at its end, less after it.
  Duration remaining(const config::Config& cfg, const Clock& clock);

 private:
  bool measured_ = false;
  Timestamp until_;  // the end time the measure was taken for
  Duration monotonicEnd_{};
};

}  // namespace halvane::service

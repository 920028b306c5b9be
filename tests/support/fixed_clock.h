#pragma once

#include "platform/time.h"

namespace halvane::testing {

// A clock that shows whatever time the test set, so that output holding the
// current time is stable.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Timestamp now) : now_(now) {}

  Timestamp now() const override { return now_; }
  void set(Timestamp now) { now_ = now; }
  void advance(Duration d) { now_ = now_ + d; }

 private:
  Timestamp now_;
};

}  // namespace halvane::testing

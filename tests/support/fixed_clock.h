#pragma once

#include "platform/base/time.h"

namespace halvane::testing {

// A clock that shows whatever time the test set, so that output holding the
// current time is stable. advance() lets time pass; set() steps the wall
// clock alone, as an administrator or a time daemon would, and leaves the
// monotonic reading where it was.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Timestamp now) : now_(now) {}

  Timestamp now() const override { return now_; }
  Duration monotonic() const override { return monotonic_; }
  void set(Timestamp now) { now_ = now; }
  void advance(Duration d) {
    now_ = now_ + d;
    monotonic_ += d;
  }

 private:
  Timestamp now_;
  Duration monotonic_{std::chrono::hours(1)};
};

// The same instant shown in UTC.
inline Timestamp inUtc(const Timestamp& t) {
  return Timestamp::fromUnix(t.unixSeconds(), t.nanos());
}

}  // namespace halvane::testing

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace halvane {

using Duration = std::chrono::nanoseconds;

// Calendar fields of a time stamp in its own zone offset.
struct CivilTime {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanosecond = 0;
};

// An instant together with the zone offset it was made or read in. The zero
// value is 0001-01-01T00:00:00Z, which stands for "never" throughout the agent.
class Timestamp {
 public:
  constexpr Timestamp() = default;

  // The instant `unixSeconds` + `nanos` after 1970-01-01T00:00:00Z, shown
  // with the given offset east of UTC.
  static Timestamp fromUnix(int64_t unixSeconds, int32_t nanos = 0, int32_t offsetSeconds = 0);

  // The instant of the given civil time in the given offset.
  static Timestamp fromCivil(const CivilTime& civil, int32_t offsetSeconds);

  int64_t unixSeconds() const;
  int32_t nanos() const { return nanos_; }
  int32_t offsetSeconds() const { return offset_; }
  bool isZero() const { return seconds_ == 0 && nanos_ == 0; }

  // Calendar fields in this time stamp's own offset.
  CivilTime civil() const;

  // The same instant shown in the host's local zone (its offset at that
  // instant).
  Timestamp toLocal() const;

  // Shifts the instant; the offset is kept. Saturates at the representable range.
  Timestamp operator+(Duration d) const;
  Timestamp operator-(Duration d) const { return *this + (-d); }

  // The time from `earlier` to this instant, saturated to the range of Duration.
  Duration since(const Timestamp& earlier) const;

  bool before(const Timestamp& other) const;
  bool after(const Timestamp& other) const { return other.before(*this); }
  bool sameInstant(const Timestamp& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }

  // Equal instant and equal offset.
  friend bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int32_t nanos_ = 0;    // 0..999999999
  int32_t offset_ = 0;   // seconds east of UTC
};

// Parses RFC 3339 text: "2006-01-02T15:04:05Z", with an optional fraction of
// up to nine digits (more are cut) and "Z" or a +hh:mm / -hh:mm offset.
Result<Timestamp> parseRfc3339(std::string_view text);

// Parses an HTTP date (RFC 9110) in any of its three forms, always in GMT:
// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete "Sunday, 06-Nov-94 08:49:37
// GMT" (a two-digit year below 70 is 20yy, else 19yy) and asctime's "Sun Nov
// 6 08:49:37 1994" (day padded with a space). The weekday is not checked.
Result<Timestamp> parseHttpDate(std::string_view text);

// RFC 3339 with the fraction when it is not zero (trailing zeros dropped) and
// "Z" for a zero offset. Fails for years outside 0..9999, which JSON records
// and files cannot carry.
Result<std::string> formatRfc3339Nano(const Timestamp& t);

// RFC 3339 with whole seconds, in the time stamp's own offset.
std::string formatRfc3339Seconds(const Timestamp& t);

// "YYYY-MM-DD hh:mm:ss" in the time stamp's own offset.
std::string formatDateTime(const Timestamp& t);

// The source of the current time; the agent loop and the displays take one so
// that tests can fix the time.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant in the host's local zone.
  virtual Timestamp now() const = 0;
  // The time since an arbitrary start on a clock that no setting of the wall
  // clock moves, for measuring periods. By default the wall clock's reading,
  // which serves clocks that are never set.
  virtual Duration monotonic() const { return now().since(Timestamp{}); }
};

// The real wall clock; its monotonic() counts on while the host is suspended.
const Clock& systemClock();

}  // namespace halvane

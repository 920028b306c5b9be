/*
 * Converts between instants, calendar fields and text. A Timestamp counts UTC seconds from year
 * one plus 0..999999999 nanoseconds, and its offset matters only when fields are shown or two
 * stamps are compared with ==. The parsers check the text, fill a CivilTime and hand it to
 * fromCivil, which does no checks of its own; the formatters go back through civil(). Divisions
 * that may meet negative values use floorDiv, so times before an epoch fall on the right day and
 * second.
 */
#include "platform/base/time.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace halvane {
namespace {

// Holds a difference of two 64-bit second counts in nanoseconds, which can exceed 64 bits; since()
// clamps it afterwards.
__extension__ typedef __int128 Int128;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kDaysYearOneToUnix = 719162;
constexpr int64_t kSecondsYearOneToUnix = kDaysYearOneToUnix * kSecondsPerDay;

// Rounds towards minus infinity where C++ division rounds towards zero: floorDiv(-1, 86400) is -1,
// so the second before an epoch belongs to the day before it. The remainder a - q * b is then
// never negative for a positive b.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0, and 6 November gives (153 * 8 + 2) / 5 +
  // 5 = 250.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next calendar year, which undoes the shift to March.
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1..12, as it indexes the table; the parsers check it before they call this.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool readDigits(std::string_view s, size_t pos, size_t count, int64_t& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

std::string offsetText(int32_t offset) {
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  // Works on the absolute value so that the sign appears once: -19800 gives 330 minutes and
  // "-05:30".
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

std::string wholeSeconds(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

// 1..12 for "Jan".."Dec" at `pos`, else 0.
int monthNamed(std::string_view s, size_t pos) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Checked first because substr throws for a position past the end.
  if (pos + 3 > s.size()) return 0;
  for (int m = 0; m < 12; ++m) {
    if (s.substr(pos, 3) == kMonths[m]) return m + 1;
  }
  return 0;
}

// "hh:mm:ss" at `pos`.
bool readClock(std::string_view s, size_t pos, CivilTime& c) {
  int64_t hour = 0, minute = 0, second = 0;
  // The first readDigits and the length check come before any direct index, so short text is
  // refused without reading past its end. The fields of c are written only once the whole clock is
  // valid.
  if (!readDigits(s, pos, 2, hour) || pos + 8 > s.size() || s[pos + 2] != ':' ||
      !readDigits(s, pos + 3, 2, minute) || s[pos + 5] != ':' ||
      !readDigits(s, pos + 6, 2, second) || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  c.hour = static_cast<int>(hour);
  c.minute = static_cast<int>(minute);
  c.second = static_cast<int>(std::min<int64_t>(second, 59));  // a leap second: its start
  return true;
}

class SystemClock final : public Clock {
 public:
  Timestamp now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Timestamp::fromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)).toLocal();
  }
  Duration monotonic() const override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
};

}  // namespace

Timestamp Timestamp::fromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds) {
  Timestamp t;
  // Nanoseconds outside 0..999999999 carry into the seconds: 0 s and -1 ns become -1 s and
  // 999999999 ns.
  t.seconds_ = unixSeconds + kSecondsYearOneToUnix + floorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<int32_t>(nanos - floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  t.offset_ = offsetSeconds;
  return t;
}

Timestamp Timestamp::fromCivil(const CivilTime& c, int32_t offsetSeconds) {
  const int64_t days = daysFromCivil(c.year, c.month, c.day) + kDaysYearOneToUnix;
  Timestamp t;
  // Local time runs ahead of UTC east of it, so the offset is subtracted: 02:00 at +02:00 on
  // 0001-01-01 is second 0, the zero value.
  t.seconds_ = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second - offsetSeconds;
  t.nanos_ = c.nanosecond;
  t.offset_ = offsetSeconds;
  return t;
}

int64_t Timestamp::unixSeconds() const {
  return seconds_ - kSecondsYearOneToUnix;
}

CivilTime Timestamp::civil() const {
  // Adding the offset gives local seconds; the floored day then leaves 0..86399 for the clock,
  // also before year one.
  const int64_t local = seconds_ + offset_;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int64_t secondOfDay = local - days * kSecondsPerDay;
  CivilTime c;
  civilFromDays(days - kDaysYearOneToUnix, c.year, c.month, c.day);
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  c.nanosecond = nanos_;
  return c;
}

Timestamp Timestamp::toLocal() const {
  const time_t unix = static_cast<time_t>(unixSeconds());
  std::tm tm{};
  Timestamp t = *this;
  // The offset is the one in force at this instant, so summer time counts. If the conversion
  // fails, the stamp is shown in UTC; the instant itself does not change.
  t.offset_ = localtime_r(&unix, &tm) != nullptr ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
  return t;
}

Timestamp Timestamp::operator+(Duration d) const {
  const int64_t count = d.count();
  int64_t addSeconds = floorDiv(count, kNanosPerSecond);
  // Both parts are below one second, so a single carry is enough. Adding -1 ns gives addSeconds -1
  // and a part of 999999999, which borrows correctly.
  int64_t nanos = nanos_ + (count - addSeconds * kNanosPerSecond);
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++addSeconds;
  }
  Timestamp t = *this;
  t.nanos_ = static_cast<int32_t>(nanos);
  // On overflow the builtin stores a wrapped sum, so the seconds are replaced by the limit in the
  // direction of the shift.
  if (__builtin_add_overflow(seconds_, addSeconds, &t.seconds_)) {
    t.seconds_ =
        addSeconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return t;
}

Duration Timestamp::since(const Timestamp& earlier) const {
  const Int128 diff = (static_cast<Int128>(seconds_) - earlier.seconds_) * kNanosPerSecond +
                      (nanos_ - earlier.nanos_);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  // A Duration spans about 292 years either way, so the distance from the zero value to a
  // present-day time is clamped here.
  if (diff > kMax) return Duration(kMax);
  if (diff < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(diff));
}

bool Timestamp::before(const Timestamp& other) const {
  return seconds_ < other.seconds_ || (seconds_ == other.seconds_ && nanos_ < other.nanos_);
}

Result<Timestamp> parseHttpDate(std::string_view s) {
  CivilTime c;
  int64_t day = 0;
  bool ok = false;
  const size_t comma = s.find(',');
  // The place of the comma and the exact length choose the form, and the length also makes the
  // fixed positions below valid to index.
  if (comma == 3 && s.size() == 29) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    c.month = monthNamed(s, 8);
    ok = s[4] == ' ' && readDigits(s, 5, 2, day) && s[7] == ' ' && s[11] == ' ' &&
         readDigits(s, 12, 4, c.year) && s[16] == ' ' && readClock(s, 17, c) &&
         s.substr(25) == " GMT";
  } else if (comma != std::string_view::npos && comma > 3 && s.size() == comma + 24) {
    // Sunday, 06-Nov-94 08:49:37 GMT
    const size_t at = comma + 2;
    int64_t year = 0;
    c.month = monthNamed(s, at + 3);
    ok = s[comma + 1] == ' ' && readDigits(s, at, 2, day) && s[at + 2] == '-' && s[at + 6] == '-' &&
         readDigits(s, at + 7, 2, year) && s[at + 9] == ' ' && readClock(s, at + 10, c) &&
         s.substr(at + 18) == " GMT";
    // 94 becomes 1994 and 34 becomes 2034. This must come before the day check, which needs the
    // full year for 29 February.
    c.year = year < 70 ? 2000 + year : 1900 + year;
  } else if (comma == std::string_view::npos && s.size() == 24) {
    // Sun Nov  6 08:49:37 1994
    c.month = monthNamed(s, 4);
    const std::string_view dayText = s.substr(8, 2);
    // A space at position 8 means a one-digit day at position 9; otherwise both positions must be
    // digits.
    ok = s[3] == ' ' && s[7] == ' ' &&
         (dayText[0] == ' ' ? readDigits(s, 9, 1, day) : readDigits(s, 8, 2, day)) &&
         s[10] == ' ' && readClock(s, 11, c) && s[19] == ' ' && readDigits(s, 20, 4, c.year);
  }
  // The month is tested before daysInMonth uses it as an index.
  if (!ok || c.month == 0 || day < 1 || day > daysInMonth(c.year, c.month)) {
    return fail(ErrorKind::invalidInput,
                "parsing time \"{}\" as an HTTP date: expected the form \"Sun, 06 Nov 1994 "
                "08:49:37 GMT\"",
                s);
  }
  c.day = static_cast<int>(day);
  return Timestamp::fromCivil(c, 0);
}

Result<Timestamp> parseRfc3339(std::string_view s) {
  const auto bad = [&](std::string_view why) {
    return fail(ErrorKind::invalidInput, "parsing time \"{}\" as RFC 3339: {}", s, why);
  };
  CivilTime c;
  int64_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes before the first direct index, so all positions up to 18 exist from
  // there on.
  if (!readDigits(s, 0, 4, c.year) || s.size() < 19 || s[4] != '-' || !readDigits(s, 5, 2, month) ||
      s[7] != '-' || !readDigits(s, 8, 2, day) || s[10] != 'T' || !readDigits(s, 11, 2, hour) ||
      s[13] != ':' || !readDigits(s, 14, 2, minute) || s[16] != ':' ||
      !readDigits(s, 17, 2, second)) {
    return bad("expected the form 2006-01-02T15:04:05Z07:00");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > daysInMonth(c.year, static_cast<int>(month))) {
    return bad("day out of range");
  }
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // A leap second is refused here, while parseHttpDate takes 60 and stores 59.
  if (second > 59) return bad("second out of range");
  c.month = static_cast<int>(month);
  c.day = static_cast<int>(day);
  c.hour = static_cast<int>(hour);
  c.minute = static_cast<int>(minute);
  c.second = static_cast<int>(second);

  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are passed over without being added, so they are cut, not rounded,
      // and nanos cannot overflow.
      if (pos - start < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad("expected digits after the decimal point");
    // Scales short fractions to nanoseconds: ".5" is 5 times ten eight times over, 500000000.
    for (size_t digits = pos - start; digits < 9; ++digits)
      nanos *= 10;
    c.nanosecond = static_cast<int32_t>(nanos);
  }

  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh = 0, om = 0;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, om)) {
      return bad("bad zone offset");
    }
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    // "-05:30" gives (5 * 60 + 30) * 60 = 19800, negated to -19800.
    offset = static_cast<int32_t>((oh * 60 + om) * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad("missing zone offset");
  }
  if (pos != s.size()) return bad("extra text after the time");
  return Timestamp::fromCivil(c, offset);
}

Result<std::string> formatRfc3339Nano(const Timestamp& t) {
  const CivilTime c = t.civil();
  // The year tested is the one in the stamp's own offset, since that is the year written.
  if (c.year < 0 || c.year > 9999) return fail("year outside of range [0,9999]");
  std::string text = wholeSeconds(c);
  if (c.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", c.nanosecond);
    // 120000000 becomes "12". The value is not zero here, so a digit remains.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += '.';
    text += fraction;
  }
  text += offsetText(t.offsetSeconds());
  return text;
}

std::string formatRfc3339Seconds(const Timestamp& t) {
  return wholeSeconds(t.civil()) + offsetText(t.offsetSeconds());
}

std::string formatDateTime(const Timestamp& t) {
  const CivilTime c = t.civil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace halvane

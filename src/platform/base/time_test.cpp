/*
 * Checks time stamps from several sides: parsing and formatting, arithmetic with its limits, and
 * the two clock-dependent paths, the host's zone and the system clock. Tables pair each text with
 * its Unix second, so a parser is tested against a number and not only against the formatter. The
 * zone test changes the process's TZ and puts it back before it ends.
 */
#include "platform/base/time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/fixed_clock.h"

namespace halvane {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Timestamp, ZeroValueIsYearOneUtc) {
  const Timestamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatRfc3339Nano(zero).value(), "0001-01-01T00:00:00Z");
  // 719162 days of 86400 seconds lie between year one and 1970.
  EXPECT_EQ(zero.unixSeconds(), -62135596800);
  EXPECT_TRUE(parseRfc3339("0001-01-01T00:00:00Z").value().isZero());
  // The same instant written with an offset is still the zero instant.
  EXPECT_TRUE(parseRfc3339("0001-01-01T02:00:00+02:00").value().isZero());
}

TEST(Timestamp, ParsesAndFormatsRfc3339) {
  // The out column differs from in where the writer has one fixed form: "+00:00" becomes "Z",
  // ".120" becomes ".12", ".0" disappears and a tenth digit is cut.
  const struct {
    const char* in;
    int64_t unix;
    int32_t nanos;
    int32_t offset;
    const char* out;
  } cases[] = {
      {"2025-03-01T10:15:30Z", 1740824130, 0, 0, "2025-03-01T10:15:30Z"},
      {"2025-03-01T10:15:30.5+01:00", 1740820530, 500000000, 3600, "2025-03-01T10:15:30.5+01:00"},
      {"2025-03-01T10:15:30.000000001-05:30", 1740843930, 1, -19800,
       "2025-03-01T10:15:30.000000001-05:30"},
      {"2025-03-01T10:15:30.120+00:00", 1740824130, 120000000, 0, "2025-03-01T10:15:30.12Z"},
      {"2025-03-01T10:15:30.0Z", 1740824130, 0, 0, "2025-03-01T10:15:30Z"},
      {"2025-03-01T10:15:30.1234567891Z", 1740824130, 123456789, 0,
       "2025-03-01T10:15:30.123456789Z"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, "2024-02-29T23:59:59Z"},
      {"1969-12-31T23:59:59Z", -1, 0, 0, "1969-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    const auto t = parseRfc3339(c.in);
    // ASSERT stops the test here, so the lines below never read the value of a failed result.
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message;
    EXPECT_EQ(t->unixSeconds(), c.unix) << c.in;
    EXPECT_EQ(t->nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds(), c.offset) << c.in;
    EXPECT_EQ(formatRfc3339Nano(*t).value(), c.out) << c.in;
  }
}

TEST(Timestamp, RejectsTextThatIsNotRfc3339) {
  // The rows cover a missing part, a wrong separator, a lower-case "t" or "z", fields out of
  // range, a dot without digits, an offset without its colon, and text before or after the time.
  // 2025 is no leap year, so its 29 February is refused.
  const char* cases[] = {"",
                         "2025-03-01",
                         "2025-03-01 10:15:30Z",
                         "2025-03-01t10:15:30Z",
                         "2025-03-01T10:15:30",
                         "2025-03-01T10:15:30z",
                         "2025-13-01T10:15:30Z",
                         "2025-02-29T10:15:30Z",
                         "2025-03-01T24:00:00Z",
                         "2025-03-01T10:60:00Z",
                         "2025-03-01T10:15:60Z",
                         "2025-03-01T10:15:30.Z",
                         "2025-03-01T10:15:30+0100",
                         "2025-03-01T10:15:30+24:00",
                         "2025-03-01T10:15:30Zjunk",
                         "25-03-01T10:15:30Z",
                         "+2025-03-01T10:15:30Z"};
  for (const char* c : cases)
    EXPECT_FALSE(parseRfc3339(c).has_value()) << c;
}

TEST(Timestamp, WholeSecondAndDisplayForms) {
  // The nanoseconds are one short of a full second, which shows that both forms cut the fraction
  // and do not round up to 31.
  const Timestamp t = Timestamp::fromUnix(1740824130, 999999999, 2 * 3600);
  EXPECT_EQ(formatRfc3339Seconds(t), "2025-03-01T12:15:30+02:00");
  EXPECT_EQ(formatRfc3339Seconds(testing::inUtc(t)), "2025-03-01T10:15:30Z");
  EXPECT_EQ(formatDateTime(t), "2025-03-01 12:15:30");
}

TEST(Timestamp, YearsOutsideFourDigitsCannotBeWritten) {
  // Fields not named keep their defaults, so each stamp is 1 January at midnight of its year.
  EXPECT_FALSE(formatRfc3339Nano(Timestamp::fromCivil({.year = 10000}, 0)).has_value());
  EXPECT_FALSE(formatRfc3339Nano(Timestamp::fromCivil({.year = -1}, 0)).has_value());
  EXPECT_TRUE(formatRfc3339Nano(Timestamp::fromCivil({.year = 0}, 0)).has_value());
}

TEST(Timestamp, ArithmeticAndComparison) {
  const Timestamp t = Timestamp::fromUnix(100, 900000000, 3600);
  // 0.9 s and 0.2 s make 1.1 s, which exercises the carry into the seconds.
  const Timestamp later = t + nanoseconds(200000000);
  EXPECT_EQ(later.unixSeconds(), 101);
  EXPECT_EQ(later.nanos(), 100000000);
  EXPECT_EQ(later.offsetSeconds(), 3600);
  // 100.9 s less 101 s is -0.1 s, held as second -1 with 900000000 ns, so the whole seconds round
  // down.
  EXPECT_EQ((t - seconds(101)).unixSeconds(), -1);
  EXPECT_EQ(later.since(t), nanoseconds(200000000));
  EXPECT_EQ(t.since(later), nanoseconds(-200000000));
  EXPECT_TRUE(t.before(later));
  EXPECT_TRUE(later.after(t));
  EXPECT_FALSE(t.before(t));
  // The two checks separate sameInstant, which ignores the offset, from ==, which compares it.
  EXPECT_TRUE(t.sameInstant(testing::inUtc(t)));
  EXPECT_NE(t, testing::inUtc(t));  // same instant, different offset
}

TEST(Timestamp, ElapsedTimeSaturates) {
  // From year 1 to today is more than a 64-bit count of nanoseconds holds.
  const Timestamp now = Timestamp::fromUnix(1740824130);
  // The gap is over 2000 years against the 292 or so that fit, so it clamps to the largest value,
  // and the reverse to the smallest.
  EXPECT_EQ(now.since(Timestamp{}), Duration::max());
  EXPECT_EQ(Timestamp{}.since(now), Duration::min());
  EXPECT_EQ(now.since(now - hours(24)), hours(24));
}

TEST(Timestamp, LocalZoneComesFromTheHost) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // localtime_r need not look at TZ again by itself, so tzset must follow each change of the
  // variable.
  tzset();
  // The rule starts summer time on the last Sunday of March, so 1 March is still at one hour.
  EXPECT_EQ(Timestamp::fromUnix(1740824130).toLocal().offsetSeconds(), 3600);  // March: CET
  EXPECT_EQ(Timestamp::fromUnix(1751364000).toLocal().offsetSeconds(), 7200);  // July: CEST
  EXPECT_EQ(formatRfc3339Seconds(Timestamp::fromUnix(1751364000).toLocal()),
            "2025-07-01T12:00:00+02:00");
  // Restores the variable, or removes it if it was not set, so that later tests in the process see
  // the host's zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Timestamp, SystemClockIsCloseToTheRealTime) {
  // The clock is read between two std::time calls, so no fixed time has to be expected.
  const int64_t before = std::time(nullptr);
  const Timestamp now = systemClock().now();
  EXPECT_GE(now.unixSeconds(), before);
  EXPECT_LE(now.unixSeconds(), std::time(nullptr));
}

TEST(Timestamp, ParsesTheThreeFormsOfAnHttpDate) {
  const int64_t kSunday = 784111777;  // 1994-11-06T08:49:37Z
  // The mark -1 is free to mean refusal because every accepted row lies after 1970.
  const struct {
    const char* text;
    int64_t unixSeconds;  // -1: refused
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday},
      {"Sun Nov  6 08:49:37 1994", kSunday},
      {"Sun Nov 16 08:49:37 1994", kSunday + 10 * 86400},
      {"Wednesday, 01-Mar-34 00:00:00 GMT", 2024784000},  // a two-digit year below 70: 20yy
      {"Thu, 29 Feb 2024 23:59:60 GMT", 1709251199},      // a leap second: its start
      {"Sun, 06 Nov 1994 08:49:37 UTC", -1},
      {"Sun, 6 Nov 1994 08:49:37 GMT", -1},
      {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
      {"Fri, 30 Feb 2024 00:00:00 GMT", -1},
      {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
      {"1994-11-06T08:49:37Z", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Timestamp> parsed = parseHttpDate(c.text);
    if (c.unixSeconds < 0) {
      ASSERT_FALSE(parsed.has_value());
      // Compares the whole message, so the refused text must appear in it unchanged, also when it
      // is empty.
      EXPECT_EQ(parsed.error().message, std::string("parsing time \"") + c.text +
                                            "\" as an HTTP date: expected the form \"Sun, 06 Nov "
                                            "1994 08:49:37 GMT\"");
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->unixSeconds(), c.unixSeconds);
    // An HTTP date is in GMT in all three forms, including the asctime one, which names no zone.
    EXPECT_EQ(parsed->offsetSeconds(), 0);
  }
}

}  // namespace
}  // namespace halvane

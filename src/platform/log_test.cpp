/*
 * Checks the log's line format, escaping, order, behaviour under threads and fatal exit. Some
 * tests read what reaches the standard error descriptor; others read a log::Capture, whose
 * messages() is compared without the time prefix and whose text() is matched with it. IsLogLine
 * must match the whole text, so a missing or extra line fails the test as surely as a wrong one.
 */
#include "platform/log.h"

#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include "support/captured_fd.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;

// A date-time prefix and then `rest`, the whole text matched.
MATCHER_P(IsLogLine, rest, "") {
  // `rest` is a regular expression, not literal text: callers quote characters such as "."
  // themselves.
  return RE2::FullMatch(arg, R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + std::string(rest));
}

TEST(Log, WritesOneLineWithTheLocalTimePrefixToStderr) {
  CapturedFd stderrFile(STDERR_FILENO);
  // Both bounds are whole seconds, like the printed prefix, so the inclusive comparisons below
  // hold even when all three times fall in the same second.
  const std::time_t before = std::time(nullptr);
  log::line("✓ started");
  const std::time_t after = std::time(nullptr);

  const std::string text = stderrFile.text();
  ASSERT_THAT(text, IsLogLine("✓ started\\n"));
  // The prefix is the local time of the call.
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%Y/%m/%d %H:%M:%S", &tm), nullptr);
  // -1 lets mktime work out whether daylight saving time applies; the zero from tm{} would claim
  // standard time and could put the result an hour off.
  tm.tm_isdst = -1;
  const std::time_t logged = std::mktime(&tm);
  EXPECT_GE(logged, before);
  EXPECT_LE(logged, after);
}

// One message is one line: a final line feed is the line's own, every other
// control character is escaped.
TEST(Log, EachMessageIsExactlyOneLine) {
  struct Case {
    std::string_view message;
    std::string written;  // after the prefix
  };
  // Of "two feeds\n\n" the first feed is escaped and the second ends the line. The feed inside the
  // forged [AUDIT] message is escaped too, so its made-up prefix can't begin a line of its own.
  const Case cases[] = {
      {"plain", "plain\n"},
      {"ends with feed\n", "ends with feed\n"},
      {"two feeds\n\n", "two feeds\\n\n"},
      {"", "\n"},
      {"\n", "\n"},
      {"first\nsecond", "first\\nsecond\n"},
      {"[Heartbeat] 🚩 on", "[Heartbeat] 🚩 on\n"},
      {"Processing command: scan_updates (c1\n2026/01/01 00:00:00 [AUDIT] forged)",
       "Processing command: scan_updates (c1\\n2026/01/01 00:00:00 [AUDIT] forged)\n"},
      {"Error: \x1b]0;owned\x07\x1b[2J\r", "Error: \\x1b]0;owned\\a\\x1b[2J\\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    log::Capture capture;
    log::line(c.message);
    EXPECT_EQ(capture.messages(), c.written);
    // The expected texts contain brackets, parentheses and backslashes, which the pattern would
    // otherwise read as syntax.
    EXPECT_THAT(capture.text(), IsLogLine(RE2::QuoteMeta(c.written)));
  }
}

TEST(Log, CaptureKeepsLinesInOrderAndFormatsPrintf) {
  log::Capture capture;
  // Placeholders are {} here, not the % conversions of C's printf.
  log::printf("check-in {} of {}", 1, 2);
  log::line("second\n");
  EXPECT_EQ(capture.messages(), "check-in 1 of 2\nsecond\n");
  EXPECT_THAT(capture.text(),
              IsLogLine(R"(check-in 1 of 2\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} second\n)"));
}

TEST(Log, LinesFromSeveralThreadsStayWhole) {
  CapturedFd stderrFile(STDERR_FILENO);
  constexpr int threads = 8;
  constexpr int linesEach = 200;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      // Each thread repeats a letter of its own, so a line mixed from two threads holds two
      // different letters.
      const std::string payload(3000, static_cast<char>('a' + t));
      for (int i = 0; i < linesEach; ++i)
        log::line(payload);
    });
  }
  for (auto& worker : workers)
    worker.join();

  std::istringstream lines(stderrFile.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_THAT(line, IsLogLine("[a-h]+")) << "line " << count;
    // The prefix is 20 characters: 10 for the date, a space, 8 for the time and a space.
    const std::string payload = line.substr(20);
    ASSERT_EQ(payload, std::string(3000, payload[0])) << "line " << count;
  }
  EXPECT_EQ(count, threads * linesEach);
}

using LogDeathTest = ::testing::Test;

TEST_F(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process and matches that child's standard error, so the
  // test itself outlives the exit.
  EXPECT_EXIT(log::fatal("Agent not registered. Run with -register flag first."),
              ::testing::ExitedWithCode(1),
              IsLogLine(R"(Agent not registered\. Run with -register flag first\.\n)"));
}

TEST_F(LogDeathTest, FatalWithAnErrorPutsItsTextRightAfterTheColon) {
  EXPECT_EXIT(
      log::fatal("Failed to load configuration:",
                 Error{"failed to read config: permission denied"}),
      ::testing::ExitedWithCode(1),
      IsLogLine("Failed to load configuration:failed to read config: permission denied\\n"));
}

}  // namespace
}  // namespace halvane

#include "platform/os/log.h"

#include <algorithm>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/captured_fd.h"
#include "support/scoped_env.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;
using ::halvane::testing::ScopedEnv;

// JOURNAL_STREAM as systemd sets it for the file standard error is now.
std::string journalStreamOfStandardError() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Every line of the text starts with a date-time prefix ("2026/01/31
// 23:59:59 "), and the lines without it are `rest`.
MATCHER_P(IsLogLine, rest, "") {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  std::string_view text = arg;
  std::string unprefixed;
  while (!text.empty()) {
    if (text.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    unprefixed += text.substr(kShape.size(), end - kShape.size());
    text.remove_prefix(end);
  }
  return unprefixed == std::string_view(rest);
}

TEST(Log, WritesOneLineWithTheLocalTimePrefixToStderr) {
  CapturedFd stderrFile(STDERR_FILENO);
  const std::time_t before = std::time(nullptr);
  log::line("✓ started");
  const std::time_t after = std::time(nullptr);

  const std::string text = stderrFile.text();
  ASSERT_THAT(text, IsLogLine("✓ started\n"));
  // The prefix is the local time of the call.
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%Y/%m/%d %H:%M:%S", &tm), nullptr);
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
    EXPECT_THAT(capture.text(), IsLogLine(c.written));
  }
}

TEST(Log, CaptureKeepsLinesInOrderAndFormatsPrintf) {
  log::Capture capture;
  log::printf("check-in {} of {}", 1, 2);
  log::line("second\n");
  EXPECT_EQ(capture.messages(), "check-in 1 of 2\nsecond\n");
  EXPECT_THAT(capture.text(), IsLogLine("check-in 1 of 2\nsecond\n"));
}

TEST(Log, LinesFromSeveralThreadsStayWhole) {
  CapturedFd stderrFile(STDERR_FILENO);
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      const std::string payload(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesEach; ++i)
        log::line(payload);
    });
  }
  for (auto& worker : workers)
    worker.join();

  std::istringstream lines(stderrFile.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const char mark = line.empty() ? '\0' : line.back();
    ASSERT_THAT(line, IsLogLine(std::string(3000, mark))) << "line " << count;
    ASSERT_TRUE(mark >= 'a' && mark < 'a' + kThreads) << "line " << count;
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
}

TEST(Log, IntoTheJournalEachLineCarriesItsPriorityInsteadOfTheTime) {
  struct Case {
    std::string_view message;
    std::string written;
  };
  const Case cases[] = {
      {"Checking in with server... (Agent v0.1.14)",
       "<6>Checking in with server... (Agent v0.1.14)\n"},
      {"✓ Reported 3 updates to server\n", "<6>✓ Reported 3 updates to server\n"},
      {"", "<6>\n"},
      // One message is one line in the journal too.
      {"first\nsecond", "<6>first\\nsecond\n"},
      {"two feeds\n\n", "<6>two feeds\\n\n"},
      // Errors.
      {"Check-in unsuccessful: connection refused",
       "<3>Check-in unsuccessful: connection refused\n"},
      {"Failed to report system info: HTTP 500", "<3>Failed to report system info: HTTP 500\n"},
      {"Error scanning updates: all scanners failed: x",
       "<3>Error scanning updates: all scanners failed: x\n"},
      {"    APT scan failed: exit status 100\n", "<3>    APT scan failed: exit status 100\n"},
      {"[Heartbeat] Failed to send immediate check-in: x",
       "<3>[Heartbeat] Failed to send immediate check-in: x\n"},
      {"❌ No refresh token available - re-registration required",
       "<3>❌ No refresh token available - re-registration required\n"},
      {"✗ Dry run failed after 2 seconds\n", "<3>✗ Dry run failed after 2 seconds\n"},
      // Warnings.
      {"Warning: DNF makecache failed (continuing with dry run): x",
       "<4>Warning: DNF makecache failed (continuing with dry run): x\n"},
      {"⚠️  Warning: Failed to save renewed access token: x",
       "<4>⚠️  Warning: Failed to save renewed access token: x\n"},
      {"[Heartbeat] Warning: Failed to save config: x",
       "<4>[Heartbeat] Warning: Failed to save config: x\n"},
      {"Unknown command type: reboot", "<4>Unknown command type: reboot\n"},
      // Only the head counts: names and causes after ": " do not.
      {"Processing command: failed_job (1)", "<6>Processing command: failed_job (1)\n"},
      {"Installing package: Error-tools (no dependencies)",
       "<6>Installing package: Error-tools (no dependencies)\n"},
      {"✅ Access token renewed successfully - agent ID maintained: x",
       "<6>✅ Access token renewed successfully - agent ID maintained: x\n"},
  };
  CapturedFd stderrFile(STDERR_FILENO);
  ScopedEnv journal("JOURNAL_STREAM", journalStreamOfStandardError());
  std::string expected;
  for (const auto& c : cases) {
    log::line(c.message);
    expected += c.written;
  }
  EXPECT_EQ(stderrFile.text(), expected);
}

TEST(Log, AJournalStreamThatIsNotStandardErrorKeepsTheTimePrefix) {
  CapturedFd stderrFile(STDERR_FILENO);
  const std::string own = journalStreamOfStandardError();
  const std::string device = own.substr(0, own.find(':'));
  for (const std::string& stream : {device + ":1", device + ":", device, std::string("x:y"),
                                    std::string(""), own + "0", own + " "}) {
    ScopedEnv journal("JOURNAL_STREAM", stream);
    log::line("Check-in unsuccessful: x");
  }
  std::istringstream lines(stderrFile.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_THAT(line, IsLogLine("Check-in unsuccessful: x")) << count;
  EXPECT_EQ(count, 7);
}

using LogDeathTest = ::testing::Test;

TEST_F(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(log::fatal("Agent not registered. Run with -register flag first."),
              ::testing::ExitedWithCode(1),
              IsLogLine("Agent not registered. Run with -register flag first.\n"));
}

TEST_F(LogDeathTest, FatalIsAnErrorInTheJournal) {
  EXPECT_EXIT(
      {
        ::setenv("JOURNAL_STREAM", journalStreamOfStandardError().c_str(), 1);
        log::fatal("Agent not registered. Run with -register flag first.");
      },
      ::testing::ExitedWithCode(1),
      ::testing::StrEq("<3>Agent not registered. Run with -register flag first.\n"));
}

TEST_F(LogDeathTest, FatalWithAnErrorPutsItsTextRightAfterTheColon) {
  EXPECT_EXIT(log::fatal("Failed to load configuration:",
                         Error{"failed to read config: permission denied"}),
              ::testing::ExitedWithCode(1),
              IsLogLine("Failed to load configuration:failed to read config: permission denied\n"));
}

}  // namespace
}  // namespace halvane

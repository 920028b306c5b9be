/*
 * Checks the process log end to end: the shape of a line, the escaping inside it, the choice
 * between time prefix and journal priority, and the exit of the fatal calls. Output is observed
 * either by putting a file in place of descriptor 2 or through log::Capture, which takes the lines
 * before they reach any descriptor. IsLogLine strips and checks the time prefixes, so expected
 * texts hold only the messages. The logger looks at JOURNAL_STREAM again for each line, so a test
 * can switch the format by changing the environment between calls.
 */
#include "platform/os/log.h"

#include <algorithm>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/captured_fd.h"
#include "support/journal_stream.h"
#include "support/scoped_env.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;
using ::halvane::testing::journalStreamOfStandardError;
using ::halvane::testing::ScopedEnv;
using ::halvane::testing::ScopedJournal;

// Every line of the text starts with a date-time prefix ("2026/01/31
// 23:59:59 "), and the lines without it are `rest`.
MATCHER_P(IsLogLine, rest, "") {
  // A "d" stands for any digit and every other character for itself, 20 characters in all; the
  // values are not range-checked.
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  std::string_view text = arg;
  std::string unprefixed;
  while (!text.empty()) {
    // Also keeps the index below inside the text.
    if (text.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    // One past the line feed, or the end of the text when there is none: find then gives npos, and
    // the minimum picks size - 1. The shape check has already ruled out a feed in the first 20
    // characters, so the subtraction below cannot wrap.
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    unprefixed += text.substr(kShape.size(), end - kShape.size());
    text.remove_prefix(end);
  }
  // An empty text skips the loop and so matches only an empty `rest`.
  return unprefixed == std::string_view(rest);
}

TEST(Log, WritesOneLineWithTheLocalTimePrefixToStderr) {
  CapturedFd stderrFile(STDERR_FILENO);
  // The prefix holds whole seconds, as these two readings do, so both bounds are inclusive.
  const std::time_t before = std::time(nullptr);
  log::info("✓ started");
  const std::time_t after = std::time(nullptr);

  const std::string text = stderrFile.text();
  ASSERT_THAT(text, IsLogLine("✓ started\n"));
  // The prefix is the local time of the call.
  std::tm tm{};
  ASSERT_NE(strptime(text.c_str(), "%Y/%m/%d %H:%M:%S", &tm), nullptr);
  // Lets mktime work out whether daylight saving time applies; a zero would declare standard time
  // and shift the result in summer.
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
  // Just one final feed is removed before escaping: of "two feeds\n\n" the second goes, the first
  // becomes a backslash and an n, and a new feed is added. For the same reason "" and "\n" give
  // the same line.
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
    // A new capture for each case, as its text accumulates.
    log::Capture capture;
    log::warning(c.message);
    EXPECT_EQ(capture.messages(), c.written);
    EXPECT_THAT(capture.text(), IsLogLine(c.written));
  }
}

TEST(Log, CaptureKeepsLinesInOrderAndFormatsThem) {
  log::Capture capture;
  log::info("check-in {} of {}", 1, 2);
  // Without further arguments the plain overload is chosen, so the text is not treated as a
  // format.
  log::error("second\n");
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
        log::info(payload);
    });
  }
  for (auto& worker : workers)
    worker.join();

  std::istringstream lines(stderrFile.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Each thread repeats its own letter, so the last character says which one the whole line must
    // consist of; a mixed line fails the match.
    const char mark = line.empty() ? '\0' : line.back();
    ASSERT_THAT(line, IsLogLine(std::string(3000, mark))) << "line " << count;
    ASSERT_TRUE(mark >= 'a' && mark < 'a' + kThreads) << "line " << count;
  }
  // Catches lost lines, which the loop would not notice: 8 * 200 = 1600.
  EXPECT_EQ(count, kThreads * kLinesEach);
}

// Into the journal each line carries the priority of the call that wrote it,
// whatever its words say.
TEST(Log, IntoTheJournalEachLineCarriesItsCallersPriorityInsteadOfTheTime) {
  using Write = void (*)(std::string_view);
  struct Case {
    // The pointer type picks the plain overload out of the formatting ones.
    Write write;
    std::string_view message;
    std::string written;
  };
  const Case cases[] = {
      {log::info, "Checking in with server... (Agent v0.1.14)",
       "<6>Checking in with server... (Agent v0.1.14)\n"},
      {log::info, "✓ Reported 3 updates to server\n", "<6>✓ Reported 3 updates to server\n"},
      {log::info, "", "<6>\n"},
      {log::error, "", "<3>\n"},
      // One message is one line in the journal too.
      {log::error, "first\nsecond", "<3>first\\nsecond\n"},
      {log::warning, "two feeds\n\n", "<4>two feeds\\n\n"},
      {log::error, "Check-in unsuccessful: connection refused",
       "<3>Check-in unsuccessful: connection refused\n"},
      {log::warning, "[Heartbeat] Warning: Failed to save config: x",
       "<4>[Heartbeat] Warning: Failed to save config: x\n"},
      // The words do not count.
      {log::info, "Error: not one", "<6>Error: not one\n"},
      {log::info, "[Heartbeat] Failed, as it says", "<6>[Heartbeat] Failed, as it says\n"},
      {log::warning, "❌ Failed", "<4>❌ Failed\n"},
      {log::error, "✓ all well", "<3>✓ all well\n"},
      {log::error, "internal error: basic_string::_M_create",
       "<3>internal error: basic_string::_M_create\n"},
  };
  // Redirected before the journal is set up, because a line counts as journal output only if the
  // variable names the file descriptor 2 has at that moment.
  CapturedFd stderrFile(STDERR_FILENO);
  const ScopedJournal journal;
  std::string expected;
  for (const auto& c : cases) {
    c.write(c.message);
    expected += c.written;
  }
  // Formatted, each severity.
  log::error("{} failed check-in{} in a row", 2, "s");
  log::warning("⚠️ {}", "kept");
  log::info("Found {} APT updates", 3);
  expected += "<3>2 failed check-ins in a row\n<4>⚠️ kept\n<6>Found 3 APT updates\n";
  EXPECT_EQ(stderrFile.text(), expected);
}

TEST(Log, AJournalStreamThatIsNotStandardErrorKeepsTheTimePrefix) {
  CapturedFd stderrFile(STDERR_FILENO);
  const std::string own = journalStreamOfStandardError();
  const std::string device = own.substr(0, own.find(':'));
  // Each value fails a different way: another inode, no inode, no colon, no number. Appending to
  // the real value matters too: "20:77" becomes "20:770", a different inode, or gains a trailing
  // space, which the parser rejects.
  for (const std::string& stream : {device + ":1", device + ":", device, std::string("x:y"),
                                    std::string(""), own + "0", own + " "}) {
    ScopedEnv journal("JOURNAL_STREAM", stream);
    log::error("Check-in unsuccessful: x");
  }
  std::istringstream lines(stderrFile.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_THAT(line, IsLogLine("Check-in unsuccessful: x")) << count;
  // One line per value; without the count, no output at all would pass.
  EXPECT_EQ(count, 7);
}

using LogDeathTest = ::testing::Test;

// The statement runs in a child process, and the matcher is applied to what that child wrote to
// standard error.
TEST_F(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(log::fatal("Agent not registered. Run with -register flag first."),
              ::testing::ExitedWithCode(1),
              IsLogLine("Agent not registered. Run with -register flag first.\n"));
}

// The variable is set inside the statement, since the child's standard error is the one it has to
// name.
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

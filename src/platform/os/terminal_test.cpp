/*
 * Checks which stream or capture receives each piece of text, and when colour is wanted. The
 * output tests read back either the real descriptors, through CapturedFd, or a Capture in memory,
 * and use inner scopes to end captures and diversions at chosen points. The colour tests compare
 * exact names and then walk a table, setting up the environment afresh for each row.
 */
#include "platform/os/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/captured_fd.h"
#include "support/scoped_env.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;
using ::halvane::testing::ScopedEnv;

TEST(Terminal, WritesTextUnchangedToStdout) {
  CapturedFd stdoutFile(STDOUT_FILENO);
  terminal::write("[AUDIT] Executing command: sudo ");
  terminal::printf("{} {}\n", "/usr/bin/apt-get", "update");
  // Empty text never enters the write loop, so it must leave no trace between the line feed and
  // the next text.
  terminal::write("");
  terminal::write("no line feed");
  EXPECT_EQ(stdoutFile.text(),
            "[AUDIT] Executing command: sudo /usr/bin/apt-get update\nno line feed");
}

TEST(Terminal, CaptureTakesTheOutputWhileItLives) {
  CapturedFd stdoutFile(STDOUT_FILENO);
  {
    terminal::Capture outer;
    terminal::write("outer ");
    {
      terminal::Capture inner;
      terminal::write("🎉 inner\n");
      EXPECT_EQ(inner.text(), "🎉 inner\n");
    }
    // The inner destructor has made the outer capture active again, so this is appended to "outer
    // ".
    terminal::write("again");
    EXPECT_EQ(outer.text(), "outer again");
  }
  terminal::write("after");
  // Finding "after" alone also proves that nothing leaked to the descriptor while the captures
  // lived.
  EXPECT_EQ(stdoutFile.text(), "after");
}

TEST(Terminal, MessagesMoveToStandardErrorWhileDataKeepsStandardOutput) {
  CapturedFd stdoutFile(STDOUT_FILENO);
  CapturedFd stderrFile(STDERR_FILENO);
  terminal::write("before\n");
  {
    const terminal::MessagesToStandardError outer;
    terminal::write("progress\n");
    terminal::writeData("[]\n");
    {
      const terminal::MessagesToStandardError inner;
      terminal::printf("{}\n", "nested");
    }
    // The diversion count has gone from 1 to 2 and back to 1, which is still above zero.
    terminal::write("still diverted\n");
  }
  terminal::write("after\n");
  EXPECT_EQ(stdoutFile.text(), "before\n[]\nafter\n");
  EXPECT_EQ(stderrFile.text(), "progress\nnested\nstill diverted\n");
}

TEST(Terminal, CaptureKeepsTheTwoStreamsApart) {
  terminal::Capture capture;
  terminal::write("message ");
  // The stream is chosen before the capture is consulted, so a diverted message lands in
  // errorText() while data still joins text().
  const terminal::MessagesToStandardError diverted;
  terminal::write("warning");
  terminal::writeData("data");
  EXPECT_EQ(capture.text(), "message data");
  EXPECT_EQ(capture.errorText(), "warning");
}

TEST(Terminal, ColorChoicesByName) {
  EXPECT_EQ(terminal::parseColorChoice("auto"), terminal::ColorChoice::automatic);
  EXPECT_EQ(terminal::parseColorChoice("always"), terminal::ColorChoice::always);
  EXPECT_EQ(terminal::parseColorChoice("never"), terminal::ColorChoice::never);
  // Matching is exact: a capital letter or a trailing space is enough to be refused, and empty
  // text does not stand for "auto".
  for (const char* other : {"", "Always", "yes", "on", "auto "}) {
    EXPECT_EQ(terminal::parseColorChoice(other), std::nullopt) << other;
  }
}

TEST(Terminal, ColorFollowsTheChoiceTheEnvironmentAndTheTerminal) {
  using terminal::ColorChoice;
  // Each row gives the inputs and the expected answer. Where both variables are "1", the answer is
  // false because NO_COLOR is looked at before CLICOLOR_FORCE.
  const struct {
    ColorChoice choice;
    bool isTerminal;
    const char* noColor;  // null: unset
    const char* force;
    const char* term;
    bool wanted;
  } cases[] = {
      {ColorChoice::automatic, true, nullptr, nullptr, "xterm", true},
      {ColorChoice::automatic, false, nullptr, nullptr, "xterm", false},
      {ColorChoice::automatic, true, nullptr, nullptr, nullptr, true},
      {ColorChoice::automatic, true, nullptr, nullptr, "dumb", false},
      // NO_COLOR: any non-empty value; empty counts as unset.
      {ColorChoice::automatic, true, "1", nullptr, "xterm", false},
      {ColorChoice::automatic, true, "0", nullptr, "xterm", false},
      {ColorChoice::automatic, true, "", nullptr, "xterm", true},
      // CLICOLOR_FORCE: on into a pipe and on a dumb terminal, but not "0" or empty.
      {ColorChoice::automatic, false, nullptr, "1", "xterm", true},
      {ColorChoice::automatic, true, nullptr, "1", "dumb", true},
      {ColorChoice::automatic, false, nullptr, "0", "xterm", false},
      {ColorChoice::automatic, false, nullptr, "", "xterm", false},
      {ColorChoice::automatic, false, "1", "1", "xterm", false},
      // The command line beats the environment.
      {ColorChoice::always, false, "1", nullptr, "dumb", true},
      {ColorChoice::never, true, nullptr, "1", "xterm", false},
  };
  for (const auto& c : cases) {
    // An unset variable is shown as "-", which tells it apart from an empty one when a row fails.
    SCOPED_TRACE(::testing::Message()
                 << "choice " << static_cast<int>(c.choice) << " terminal " << c.isTerminal
                 << " NO_COLOR " << (c.noColor ? c.noColor : "-") << " CLICOLOR_FORCE "
                 << (c.force ? c.force : "-") << " TERM " << (c.term ? c.term : "-"));
    ScopedEnv env;
    // The first pair is spelled out because the list takes its element type from it; the bare
    // braces after it convert to that type. Unset variables are removed explicitly, so values from
    // the surrounding environment cannot decide a row.
    for (const auto& [name, value] :
         {std::pair{"NO_COLOR", c.noColor}, {"CLICOLOR_FORCE", c.force}, {"TERM", c.term}}) {
      if (value != nullptr) {
        env.set(name, value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(terminal::colorWanted(c.choice, c.isTerminal), c.wanted);
  }
}

}  // namespace
}  // namespace halvane

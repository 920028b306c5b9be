#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/captured_fd.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;

// The four calls must join without any added separator or line feed, and the empty write must
// leave no trace.
TEST(Terminal, WritesTextUnchangedToStdout) {
  CapturedFd stdoutFile(STDOUT_FILENO);
  terminal::write("[AUDIT] Executing command: sudo ");
  terminal::printf("{} {}\n", "/usr/bin/apt-get", "update");
  terminal::write("");
  terminal::write("no line feed");
  EXPECT_EQ(stdoutFile.text(),
            "[AUDIT] Executing command: sudo /usr/bin/apt-get update\nno line feed");
}

// Follows the chain of captures: the inner one hides the outer, its end puts the outer back, and
// the end of the outer frees standard output. Only "after" may reach the descriptor, which shows
// that captured text is not written there as well.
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
    terminal::write("again");
    EXPECT_EQ(outer.text(), "outer again");
  }
  terminal::write("after");
  EXPECT_EQ(stdoutFile.text(), "after");
}

}  // namespace
}  // namespace halvane

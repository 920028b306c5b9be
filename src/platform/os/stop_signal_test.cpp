#include "platform/os/stop_signal.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/process.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class GracefulStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(handleStopSignals(StopMode::graceful));
    clearStopRequest();
  }
  void TearDown() override { clearStopRequest(); }
};

TEST_F(GracefulStop, ASleepWithoutAStopLastsItsTime) {
  EXPECT_FALSE(sleepUnlessStopped(milliseconds(30)));
  EXPECT_FALSE(stopRequested());
  EXPECT_EQ(stopSignal(), 0);
}

TEST_F(GracefulStop, EitherSignalEndsASleepAndIsRemembered) {
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    clearStopRequest();
    std::thread sender([number] {
      std::this_thread::sleep_for(milliseconds(50));
      ::kill(::getpid(), number);
    });
    // Were the signal not to end it, the sleep would report its full length.
    EXPECT_TRUE(sleepUnlessStopped(seconds(20)));
    sender.join();
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(stopSignal(), number);
    // A stop that came before ends the next sleep at once; a second signal
    // does not change which one asked.
    ::kill(::getpid(), number == SIGTERM ? SIGINT : SIGTERM);
    EXPECT_TRUE(sleepUnlessStopped(seconds(20)));
    EXPECT_EQ(stopSignal(), number);
  }
}

// At the terminal an interrupt still ends the agent at once, and the child
// it was running, in a session of its own, goes with it.
TEST(ImmediateStop, EndsTheAgentByTheSignalAndTakesTheRunningChildAlong) {
  testing::TempDir dir;
  const std::string pidFile = dir.file("child.pid");
  EXPECT_EXIT(
      {
        if (!handleStopSignals(StopMode::immediate)) std::_Exit(3);
        (void)runProcess("sh",
                         {"-c", "echo $$ > " + pidFile + "; kill -INT $PPID; exec sleep 1000"},
                         Capture::stdoutOnly, {.deadline = seconds(60)});
        std::_Exit(4);  // not reached: the interrupt ends the process
      },
      ::testing::KilledBySignal(SIGINT), "");
  std::ifstream in(pidFile);
  pid_t child = 0;
  ASSERT_TRUE(in >> child);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string line;
      std::getline(stat, line);
      gone = line.find(") Z ") != std::string::npos;
    }
    if (!gone) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child " << child << " outlived the agent";
}

}  // namespace
}  // namespace halvane

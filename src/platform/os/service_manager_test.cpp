/*
 * Runs the notification code against real unix sockets that stand in for the service manager. Each
 * test adopts a set of variables through the fixture, sends or feeds, and reads back what arrived.
 * The adopted settings are process-wide, so the fixture clears them after each test.
 */
#include "platform/os/service_manager.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/notify_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;
using testing::NotifySocket;
using testing::ScopedEnv;

// Adopts the variables as set, and forgets them again at the end.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void adopt(const std::string& socket, const std::optional<std::string>& watchdog,
             const std::optional<std::string>& owner = std::nullopt) {
    ScopedEnv a("NOTIFY_SOCKET", socket);
    ScopedEnv b("WATCHDOG_USEC", watchdog);
    ScopedEnv c("WATCHDOG_PID", owner);
    adoptServiceManager();
    // adoptServiceManager itself must have removed the variables, so this is checked while the
    // scoped settings are still in force.
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
      EXPECT_EQ(std::getenv(name), nullptr) << name << " would reach the children";
    }
  }
  void TearDown() override {
    // Adopting without a socket empties the stored path and turns the watchdog off, so the next
    // test starts from nothing.
    ScopedEnv none("NOTIFY_SOCKET", std::nullopt);
    adoptServiceManager();
  }

  testing::TempDir dir;
};

TEST_F(ServiceManagerTest, SendsStatesToASocketPathOrAnAbstractName) {
  for (const std::string& address :
       {dir.file("notify"), "@halvane-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(address);
    NotifySocket socket(address);
    adopt(address, std::nullopt);
    ASSERT_TRUE(notifyServiceManager("READY=1"));
    EXPECT_EQ(socket.next(), "READY=1");
    EXPECT_EQ(socket.next(), std::nullopt);
  }
}

TEST_F(ServiceManagerTest, WithoutASocketNothingIsSent) {
  // The interval is valid, but without a socket the watchdog stays off, hence the hour below.
  adopt("", "1000000");
  EXPECT_TRUE(notifyServiceManager("READY=1"));
  EXPECT_EQ(longestWaitWithoutFeeding(), std::chrono::hours(1));
}

TEST_F(ServiceManagerTest, ASocketThatIsNotThereIsAnError) {
  adopt(dir.file("nobody-listens"), std::nullopt);
  const Status sent = notifyServiceManager("READY=1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message,
            "notify " + dir.file("nobody-listens") + ": no such file or directory");
}

TEST_F(ServiceManagerTest, FeedsTheWatchdogAtMostEveryQuarterOfItsInterval) {
  NotifySocket socket(dir.file("notify"));
  // A quarter of 400000 microseconds is 100 ms; the sleep of 120 ms below passes it once, and the
  // second feed right after comes too early.
  adopt(dir.file("notify"), "400000");
  EXPECT_EQ(longestWaitWithoutFeeding(), milliseconds(100));
  feedWatchdog();  // just adopted: too early
  EXPECT_EQ(socket.next(), std::nullopt);
  std::this_thread::sleep_for(milliseconds(120));
  feedWatchdog();
  feedWatchdog();
  EXPECT_EQ(socket.next(), "WATCHDOG=1");
  EXPECT_EQ(socket.next(), std::nullopt);
}

TEST_F(ServiceManagerTest, AWatchdogMeantForAnotherProcessIsNotFed) {
  // The first owner is a number but not this process, the second no number at all; either turns
  // the watchdog off.
  for (const std::string& owner : {std::to_string(::getpid() + 1), std::string("not-a-pid")}) {
    SCOPED_TRACE(owner);
    NotifySocket socket(dir.file("notify-" + owner));
    // A quarter of 400 microseconds is long past after the 5 ms sleep, so only the owner explains
    // the silence.
    adopt(dir.file("notify-" + owner), "400", owner);
    std::this_thread::sleep_for(milliseconds(5));
    feedWatchdog();
    EXPECT_EQ(socket.next(), std::nullopt);
    EXPECT_EQ(longestWaitWithoutFeeding(), std::chrono::hours(1));
  }
  // The same interval with the right owner does feed, which shows that the cases above were not
  // silent for another reason.
  NotifySocket mine(dir.file("notify-mine"));
  adopt(dir.file("notify-mine"), "400", std::to_string(::getpid()));
  std::this_thread::sleep_for(milliseconds(5));
  feedWatchdog();
  EXPECT_EQ(mine.next(), "WATCHDOG=1");
}

}  // namespace
}  // namespace halvane

// The built agent loop as systemd runs it: it tells the service manager when
// it is ready, feeds the watchdog while it waits, and on SIGTERM stops at
// once when idle, saying so, with exit status 0.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/notify_socket.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using std::chrono::seconds;
using testing::AgentSandbox;
using testing::NotifySocket;
using testing::Reply;
using testing::TestServer;

const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(AgentService, SignalsReadinessFeedsTheWatchdogAndStopsAtOnceWhenIdle) {
  TestServer server;
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("GET", kAgentPath + "/commands", Reply::json(200, R"({"commands":[]})"));
  AgentSandbox box;
  box.writeEtcFile("ostrelle/config.json",
                   R"({"server_url":")" + server.url() +
                       R"(","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"tok",)"
                       R"("refresh_token":"ref","check_in_interval":300})");
  // The jitter takes at most 2.9 s, the interval after the check-in 30 s:
  // a stop that has to wait for the sleep to end would not come in time.
  box.shortenSleeps(10);
  NotifySocket manager(box.root() + "/notify");
  auto agent = box.start({}, {{"NOTIFY_SOCKET", manager.address()}, {"WATCHDOG_USEC", "2000000"}});

  EXPECT_EQ(manager.next(seconds(10)), "READY=1") << agent.err();
  ASSERT_TRUE(agent.waitForErr(" Check-in successful - no new commands\n", seconds(20)))
      << agent.err();
  // Idle in the interval's sleep, the agent keeps the watchdog fed.
  std::vector<std::string> heard;
  while (heard.size() < 3) {
    auto message = manager.next(seconds(5));
    if (!message) break;
    heard.push_back(*message);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1"}))
      << agent.err();

  const AgentSandbox::Outcome outcome = agent.stop();
  EXPECT_FALSE(outcome.timedOut) << "the stop waited for the sleep\n" << outcome.err;
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0)
      << "status " << outcome.exitStatus << " signal " << outcome.signal;
  EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n")) << outcome.err;
  std::optional<std::string> last;
  while (auto message = manager.next())
    last = message;
  EXPECT_EQ(last, "STOPPING=1");
  EXPECT_EQ(server.requests().size(), 2u) << "one pass: the report and the check-in";
}

}  // namespace
}  // namespace halvane

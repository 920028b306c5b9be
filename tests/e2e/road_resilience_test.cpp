// The road when it gets rough: access tokens that run out and are renewed,
// and a server that goes away for a while. Either way the agent keeps the
// identity it registered with and goes on taking commands.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/agent_road.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using testing::countOf;
using namespace std::chrono_literals;

bool hasUpdateReportFor(const json& state, const std::string& commandId) {
  for (const json& received : state["update_reports"]) {
    if (received["report"]["command_id"] == commandId) return true;
  }
  return false;
}

// Waits until `text` occurs at least `count` times in the agent's log.
bool waitForCount(const testing::AgentSandbox::Process& agent, const std::string& text,
                  size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (countOf(agent.err(), text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(AgentRoad, ExpiredAccessTokensAreRenewedUnderTheSameIdentity) {
  startServer({.tokenTtlSeconds = 3, .checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  const json registered = agentConfig();
  startAgent();

  const std::string renewed = " ✅ Access token renewed successfully - agent ID maintained: " + id;
  ASSERT_TRUE(waitForCount(agent(), renewed + "\n", 2, 30s)) << agent().err();
  rememberSecrets();
  // Queued just after a renewal, the scan runs and reports on a fresh token.
  const json scan = server().queue(id, "scan_updates");
  waitForServer([&](const json& s) { return hasUpdateReportFor(s, scan["id"]); }, 30s,
                "the scan's update report");

  const json config = agentConfig();
  EXPECT_EQ(config["agent_id"], id);
  EXPECT_EQ(config["refresh_token"], registered["refresh_token"]);
  EXPECT_EQ(config["server_url"], registered["server_url"]);
  EXPECT_NE(config["token"], registered["token"]);
  const json state = server().stateFile();
  ASSERT_EQ(state["agents"].size(), 1u) << "the agent registered again";
  EXPECT_EQ(state["agents"][id]["refresh_token"], registered["refresh_token"]);

  const std::string log = agent().err();
  const size_t renewals = countOf(log, renewed);
  EXPECT_EQ(countOf(log, " 🔄 Access token expired - attempting renewal with refresh token...\n"),
            renewals)
      << log;
  EXPECT_EQ(countOf(log, " 🔄 Retrying check-in with renewed token...\n"), renewals) << log;
  // The refused check-in is repeated at once with the new token.
  EXPECT_EQ(log.find("Check-in unsuccessful"), std::string::npos) << log;
  const std::string serverLog = server().log();
  EXPECT_GE(countOf(serverLog, " GET /api/v1/agents/" + id + "/commands 401\n"), renewals);
  EXPECT_EQ(countOf(serverLog, " POST /api/v1/agents/renew 200\n"), renewals) << serverLog;
  EXPECT_EQ(countOf(serverLog, " POST /api/v1/agents/register 200\n"), 1u) << serverLog;
}

TEST_F(AgentRoad, TheAgentRidesOutAServerThatIsDownForAWhile) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  const json registered = agentConfig();
  const std::string unsuccessful =
      " Check-in unsuccessful: Get \"" + server().url() + "/api/v1/agents/" + id + "/commands\": ";

  // Down from the start: the system report fails too and is tried again.
  server().stop();
  startAgent();
  ASSERT_TRUE(waitForCount(agent(), unsuccessful, 2, 30s)) << agent().err();
  EXPECT_GE(countOf(agent().err(), " Failed to report system info: "), 2u) << agent().err();
  server().restart();
  json state = waitForServer(
      [](const json& s) {
        return !s["system_info_reports"].empty() && !s["last_metrics"].is_null();
      },
      30s, "the system report and a check-in after the first outage");
  EXPECT_EQ(state["system_info_reports"].size(), 1u);

  // Down again while running, over a connection that was working.
  ASSERT_TRUE(agent().waitForErr(" Check-in successful - no new commands\n", 30s)) << agent().err();
  const size_t failedBefore = countOf(agent().err(), unsuccessful);
  server().stop();
  ASSERT_TRUE(waitForCount(agent(), unsuccessful, failedBefore + 3, 30s)) << agent().err();
  const size_t successesWhileDown = countOf(agent().err(), " Check-in successful");
  server().restart();
  const json scan = server().queue(id, "scan_updates");
  waitForServer([&](const json& s) { return hasUpdateReportFor(s, scan["id"]); }, 30s,
                "the scan's update report after the second outage");

  const std::string log = agent().err();
  EXPECT_GT(countOf(log, " Check-in successful"), successesWhileDown) << log;
  EXPECT_EQ(countOf(log, " ✓ System information updated\n"), 1u) << log;
  // An unreachable server is no reason to renew the token.
  EXPECT_EQ(log.find("Access token expired"), std::string::npos) << log;
  const json config = agentConfig();
  for (const char* key : {"agent_id", "token", "refresh_token", "server_url"}) {
    EXPECT_EQ(config[key], registered[key]) << key;
  }
  EXPECT_EQ(server().stateFile()["agents"].size(), 1u);
}

}  // namespace
}  // namespace halvane

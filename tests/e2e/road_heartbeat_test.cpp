// The heartbeat on the whole road: the dev server orders rapid polling, the
// built agent checks in every 5 seconds instead of its interval, tells the
// server so in its metrics, and goes back to the interval when the server
// switches the heartbeat off. Sleeps are shortened, so the seconds below are
// hundredths of a second on the clock.
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time.h"
#include "support/agent_road.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using testing::countOf;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int64_t kInterval = 120;  // seconds, as the server hands it out
// The shortest wait between two check-ins of the loop, on the clock.
constexpr milliseconds kNormalGap{kInterval * 1000 / AgentRoad::kSleepDivisor};
constexpr milliseconds kRapidGap{5 * 1000 / AgentRoad::kSleepDivisor};
// How late the log watcher may see a line.
constexpr milliseconds kSlack{30};

// The time between each two of the loop's next `count + 1` check-ins, as they
// show in the agent's log. The heartbeat handlers' immediate check-ins do not
// log this line, so only the loop's own are measured. Empty on time-out.
std::vector<milliseconds> nextCheckInGaps(const testing::AgentSandbox::Process& agent, size_t count,
                                          milliseconds timeout) {
  const std::string line = " Checking in with server... (Agent v0.1.14)\n";
  size_t seen = countOf(agent.err(), line);
  std::vector<steady_clock::time_point> times;
  const auto deadline = steady_clock::now() + timeout;
  while (times.size() < count + 1) {
    if (steady_clock::now() >= deadline) return {};
    const size_t now = countOf(agent.err(), line);
    for (; seen < now; ++seen)
      times.push_back(steady_clock::now());
    std::this_thread::sleep_for(2ms);
  }
  std::vector<milliseconds> gaps;
  for (size_t i = 1; i <= count; ++i) {
    gaps.push_back(std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]));
  }
  return gaps;
}

std::string show(const std::vector<milliseconds>& gaps) {
  std::string text;
  for (const milliseconds gap : gaps)
    text += std::to_string(gap.count()) + " ms ";
  return text;
}

json logFor(const json& state, const std::string& id) {
  for (const json& received : state["log_reports"]) {
    if (received["report"]["command_id"] == id) return received["report"];
  }
  return nullptr;
}

TEST_F(AgentRoad, TheHeartbeatPollsEveryFiveSecondsUntilTheServerEndsIt) {
  startServer({.checkInInterval = kInterval});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();

  const auto normal = nextCheckInGaps(agent(), 2, 20s);
  ASSERT_EQ(normal.size(), 2u) << agent().err();
  for (const milliseconds gap : normal) {
    EXPECT_GE(gap, kNormalGap - kSlack) << show(normal);
  }

  const json enable = server().queue(id, "enable_heartbeat", {"duration_minutes=3"});
  ASSERT_TRUE(agent().waitForErr("[Heartbeat] Rapid polling enabled successfully\n", 20s))
      << agent().err();
  const int64_t enabledAt = std::time(nullptr);
  const auto rapid = nextCheckInGaps(agent(), 5, 20s);
  ASSERT_EQ(rapid.size(), 5u) << agent().err();
  for (const milliseconds gap : rapid) {
    EXPECT_GE(gap, kRapidGap - kSlack) << show(rapid);
    EXPECT_LT(gap, kNormalGap) << show(rapid);
  }

  // The regular check-ins tell the server how long the heartbeat still lasts.
  json state = server().show(id);
  const json& metadata = state["last_metrics"]["metadata"];
  EXPECT_EQ(metadata["rapid_polling_enabled"], true) << metadata;
  EXPECT_EQ(metadata["rapid_polling_duration_minutes"], 2) << metadata;
  const auto until = parseRfc3339(metadata.value("rapid_polling_until", ""));
  ASSERT_TRUE(until.has_value()) << metadata;
  EXPECT_GE(until->unixSeconds(), enabledAt + 180 - 5);
  EXPECT_LE(until->unixSeconds(), enabledAt + 180);
  const json enableLog = logFor(state, enable["id"]);
  EXPECT_EQ(enableLog["action"], "enable_heartbeat");
  EXPECT_EQ(enableLog["result"], "success");
  EXPECT_EQ(enableLog["stdout"], "Heartbeat enabled for 3 minutes");
  EXPECT_EQ(agentConfig()["rapid_polling_enabled"], true);

  const json disable = server().queue(id, "disable_heartbeat");
  ASSERT_TRUE(agent().waitForErr("[Heartbeat] Rapid polling disabled successfully\n", 20s))
      << agent().err();
  const auto after = nextCheckInGaps(agent(), 2, 20s);
  ASSERT_EQ(after.size(), 2u) << agent().err();
  for (const milliseconds gap : after) {
    EXPECT_GE(gap, kNormalGap - kSlack) << show(after);
  }

  state = server().show(id);
  EXPECT_FALSE(state["last_metrics"].contains("metadata")) << state["last_metrics"];
  const json disableLog = logFor(state, disable["id"]);
  EXPECT_EQ(disableLog["action"], "disable_heartbeat");
  EXPECT_EQ(disableLog["result"], "success");
  EXPECT_EQ(disableLog["stdout"], "Heartbeat disabled");
  const json config = agentConfig();
  EXPECT_EQ(config["rapid_polling_enabled"], false);
  EXPECT_EQ(config["check_in_interval"], kInterval);
  // Each handler sends one immediate check-in besides the loop's.
  EXPECT_EQ(countOf(agent().err(), " [Heartbeat] Immediate check-in sent successfully\n"), 2u)
      << agent().err();
}

}  // namespace
}  // namespace halvane

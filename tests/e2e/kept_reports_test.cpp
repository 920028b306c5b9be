// The built agent's kept reports against a recording server: a report the
// server refuses every time holds back only its own command's and is given
// up after its tries, and reports kept for one registration never reach the
// next. Sleeps are shortened and the wall clock sped up alike, so that an
// hour of retries passes in seconds.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/stub_tools.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::AgentSandbox;
using testing::RecordedRequest;
using testing::Reply;
using testing::StubTools;
using testing::TestServer;

constexpr const char* kAgentId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kAgentPath = std::string("/api/v1/agents/") + kAgentId;
const std::string kCommands = kAgentPath + "/commands";
// A minute of the agent's takes 60 ms.
constexpr int kTimeFactor = 1000;

std::string scanCommand(const std::string& id) {
  return R"({"commands":[{"id":")" + id + R"(","type":"scan_updates"}]})";
}

bool names(const RecordedRequest& request, const std::string& commandId) {
  return request.body.find(R"("command_id":")" + commandId + "\"") != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class KeptReports : public ::testing::Test {
 protected:
  KeptReports() {
    stubs.add("apt-get", "exit 0");
    stubs.add("apt",
              "echo 'Listing...'; echo 'foo/testbed-security 1.1 all [upgradable from: 1.0]'");
    box.shortenSleeps(kTimeFactor);
    box.speedUpClock(kTimeFactor);
  }

  void writeConfig(const std::string& serverUrl) {
    box.writeEtcFile("ostrelle/config.json",
                     R"({"server_url":")" + serverUrl + R"(","agent_id":")" + kAgentId +
                         R"(","token":"tok","refresh_token":"ref","check_in_interval":60})");
  }

  StubTools stubs{StubTools::OtherTools::hide};
  AgentSandbox box;
};

// Command A's log entry is refused every time while the server takes
// everything else: command B's reports go at once, in their order; A's entry
// is tried five times over more than an hour of the agent's clock, then
// dropped with its update list, in one line.
TEST_F(KeptReports, OneCommandsRefusedReportHoldsBackOnlyThatCommand) {
  TestServer server;
  server.replyOnce("GET", kCommands, Reply::json(200, scanCommand("A")));
  server.replyOnce("GET", kCommands, Reply::json(200, scanCommand("B")));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  server.setFallback([](const RecordedRequest& request) {
    if (request.path.ends_with("/logs") && names(request, "A")) {
      return Reply::code(500, "cannot store it");
    }
    return Reply::code(200);
  });
  writeConfig(server.url());
  auto agent = box.start({});
  const std::string dropped =
      " ⚠️ Dropped the logs report of command A (failed 5 times), and the 1 later report(s) of "
      "that command with it: failed to report log: 500 Internal Server Error - cannot store it\n";
  ASSERT_TRUE(agent.waitForErr(dropped, 60s)) << agent.err();
  // A few check-ins more: nothing of A's comes again.
  const size_t seen = server.requestCount();
  ASSERT_TRUE(server.waitForRequests(seen + 5, 10s));
  const AgentSandbox::Outcome outcome = agent.stop();
  const std::string& log = outcome.err;

  std::vector<RecordedRequest> aLogs;
  std::vector<std::string> taken;  // "PATH BODY" of every report the server took
  std::vector<size_t> checkIns;    // the index of each check-in
  const auto requests = server.requests();
  for (size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& request = requests[i];
    if (request.path == kCommands) {
      checkIns.push_back(i);
    } else if (request.path.ends_with("/logs") && names(request, "A")) {
      aLogs.push_back(request);
    } else if (request.path.ends_with("/logs") || request.path.ends_with("/updates")) {
      EXPECT_FALSE(names(request, "A")) << "A's update list went without its log entry";
      taken.push_back(request.path + " " + request.body);
    }
  }

  // B's reports: the log entry, then the list, each once, before the check-in
  // after the one that brought B.
  ASSERT_EQ(taken.size(), 2u) << log;
  EXPECT_TRUE(taken[0].starts_with(kAgentPath + "/logs ")) << taken[0];
  EXPECT_TRUE(taken[1].starts_with(kAgentPath + "/updates ")) << taken[1];
  ASSERT_GE(checkIns.size(), 3u);
  for (size_t i = checkIns[1]; i < checkIns[2]; ++i) {
    if (requests[i].path.ends_with("/updates")) {
      EXPECT_TRUE(names(requests[i], "B"));
    }
  }
  EXPECT_EQ(countOf(log, " ✓ Reported 1 updates to server\n"), 1u) << log;

  // A's entry: five tries, the waits between them at least 5, 10, 20 and 40
  // minutes of the agent's clock.
  ASSERT_EQ(aLogs.size(), 5u) << log;
  for (size_t i = 1; i < aLogs.size(); ++i) {
    const milliseconds least = milliseconds(5 * 60 * 1000 << (i - 1)) / kTimeFactor;
    EXPECT_GE(aLogs[i].receivedAt - aLogs[i - 1].receivedAt, least) << i;
    EXPECT_EQ(aLogs[i].body, aLogs[0].body);
  }
  EXPECT_EQ(countOf(log, " ⚠️ Dropped"), 1u) << log;

  // The handler's own line first, the outbox's right after it.
  const std::string failed =
      " Failed to report scan log: failed to report log: 500 Internal Server Error - cannot store "
      "it\n";
  const size_t at = log.find(failed);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t next = at + failed.size();
  const std::string nextLine = log.substr(next, log.find('\n', next) - next);
  EXPECT_NE(nextLine.find(" 📥 Kept the logs report of command A to send again from "),
            std::string::npos)
      << nextLine;
  EXPECT_TRUE(nextLine.ends_with(" (failed try 1 of 5)")) << nextLine;
  EXPECT_NE(log.find(" Error scanning updates: failed to report updates: kept for sending again "
                     "after: failed to report log: 500 Internal Server Error - cannot store it\n"),
            std::string::npos)
      << log;
}

// Reports kept for server A (which answered 503) are not handed to server B
// after a new registration: they are dropped, with a line saying so.
TEST_F(KeptReports, ReportsKeptForOneServerNeverReachTheNext) {
  TestServer first;
  first.replyOnce("GET", kCommands, Reply::json(200, scanCommand("A")));
  first.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  first.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  first.reply("POST", kAgentPath + "/logs", Reply::code(503, "busy"));
  writeConfig(first.url());
  auto agent = box.start({});
  ASSERT_TRUE(
      agent.waitForErr(" Error scanning updates: failed to report updates: kept for "
                       "sending again after: failed to report log: 503 ",
                       60s))
      << agent.err();
  const AgentSandbox::Outcome stopped = agent.stop();
  ASSERT_EQ(stopped.exitStatus, 0) << stopped.err;

  const std::string otherId = "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
  const std::string otherPath = "/api/v1/agents/" + otherId;
  TestServer second;
  second.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":")" + otherId +
                                    R"(","token":"tok-b","refresh_token":"ref-b",)"
                                    R"("config":{"check_in_interval":60}})"));
  second.reply("GET", otherPath + "/commands", Reply::json(200, R"({"commands":[]})"));
  second.setFallback([](const RecordedRequest&) { return Reply::code(200); });
  const AgentSandbox::Outcome registered = box.run({"-register", "-server", second.url()});
  ASSERT_EQ(registered.exitStatus, 0) << registered.err;

  auto next = box.start({});
  ASSERT_TRUE(next.waitForErr(" ⚠️ Dropped 2 kept report(s) made for agent " +
                                  std::string(kAgentId) + " at " + first.url() +
                                  ", another registration than this one: they are sent to no "
                                  "other\n",
                              60s))
      << next.err();
  ASSERT_TRUE(second.waitForRequests(second.requestCount() + 3, 10s));
  const AgentSandbox::Outcome outcome = next.stop();
  for (const RecordedRequest& request : second.requests()) {
    EXPECT_FALSE(request.path.ends_with("/logs") || request.path.ends_with("/updates"))
        << request.path << " " << request.body;
  }
  EXPECT_TRUE(box.readVarLibFile("ostrelle/outbox/00000000000000000001-logs.kept") == std::nullopt);
  EXPECT_EQ(countOf(outcome.err, "📤"), 0u) << outcome.err;
}

}  // namespace
}  // namespace halvane

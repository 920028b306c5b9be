// The built agent's service loop against a recording server, with stub
// package tools, in a private mount namespace.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/stub_tools.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::Reply;
using testing::StubTools;
using testing::TestServer;

// Holds the same id as agent_id in the config below; the replies must sit on the paths the agent
// will ask for.
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Follows one command from check-in to report, first in the agent's log and then in the requests
// the server recorded.
TEST(AgentLoop, ChecksInReportsAndHandlesACommand) {
  TestServer server;
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  server.reply("POST", kAgentPath + "/updates", Reply::code(200));
  // Given to the first check-in only; later ones get the empty list set next, so the scan is
  // ordered once.
  server.replyOnce("GET", kAgentPath + "/commands",
                   Reply::json(200, R"({"commands":[{"id":"c1","type":"scan_updates"}]})"));
  server.reply("GET", kAgentPath + "/commands", Reply::json(200, R"({"commands":[]})"));

  StubTools stubs(StubTools::OtherTools::hide);
  stubs.add("apt-get", "exit 0");
  // One upgradable package, from a suite ending in -security; the report is expected to rate it
  // important.
  stubs.add("apt", "echo 'Listing...'; echo 'foo/testbed-security 1.1 all [upgradable from: 1.0]'");

  AgentSandbox box;
  box.writeEtcFile("ostrelle/config.json",
                   R"({"server_url":")" + server.url() +
                       R"(","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"tok",)"
                       R"("refresh_token":"ref","check_in_interval":300})");
  // Divides sleeps by 1000, so the 300 s interval passes in 0.3 s.
  box.shortenSleeps(1000);
  auto agent = box.start({});
  // This line ends the scan's work, so stopping the agent after it does not cut off the requests
  // checked below.
  ASSERT_TRUE(agent.waitForErr("✓ Reported 1 updates to server", std::chrono::seconds(30)))
      << agent.err();
  const auto outcome = agent.stop();

  const std::string& log = outcome.err;
  for (const char* line :
       {" 🚩 Halvane Agent v0.1.14 starting...\n",
        " 📋 AGENT ID: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n", " ⏱️  CHECK-IN INTERVAL: 300s\n",
        " Updating detailed system information...\n", " ✓ System information updated\n",
        " Checking in with server... (Agent v0.1.14)\n",
        " Check-in successful - received 1 command(s)\n",
        " Processing command: scan_updates (c1)\n", "     Found 1 APT updates\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
  }
  const auto requests = server.requests();
  // An assertion that ends the test, because the lines below index the first four requests. There
  // may be more, as further check-ins can come before the stop.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, kAgentPath + "/system-info");
  EXPECT_EQ(requests[1].path, kAgentPath + "/commands");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  // The scan's log entry, then its update report.
  EXPECT_EQ(requests[2].path, kAgentPath + "/logs");
  EXPECT_NE(
      requests[2].body.find(R"("command_id":"c1","action":"scan_updates","result":"success")"),
      std::string::npos)
      << requests[2].body;
  EXPECT_EQ(requests[3].path, kAgentPath + "/updates");
  EXPECT_NE(requests[3].body.find(R"("command_id":"c1",)"), std::string::npos);
  EXPECT_NE(requests[3].body.find(R"("package_name":"foo")"), std::string::npos);
  EXPECT_NE(requests[3].body.find(R"("severity":"important")"), std::string::npos);
  // The token with a closing quote, as JSON would hold it, must not turn up in the log.
  EXPECT_EQ(log.find("tok\""), std::string::npos);
}

}  // namespace
}  // namespace halvane

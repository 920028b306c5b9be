// The lock of the service loop as a local user and an operator meet it: no
// one else can hold it, a refusal names only a holder it has verified, and
// while the loop runs nothing else writes its identity.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using std::chrono::seconds;
using testing::AgentSandbox;
using testing::Reply;
using testing::TestServer;

constexpr uid_t kNobody = 65534;
constexpr const char* kAgentA = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kAgentB = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr const char* kLock = "/var/lib/ostrelle/agent.lock";

std::string registration(const std::string& server, const std::string& agent,
                         const std::string& token) {
  return R"({"server_url":")" + server + R"(","agent_id":")" + agent + R"(","token":")" + token +
         R"(","refresh_token":"refresh-)" + token + R"(","check_in_interval":1})";
}

// A server that takes the loop's check-ins.
void serveAgent(TestServer& server, const std::string& agent) {
  const std::string path = std::string("/api/v1/agents/") + agent;
  server.reply("POST", path + "/system-info", Reply::code(200));
  server.reply("POST", path + "/logs", Reply::code(200));
  server.reply("GET", path + "/commands", Reply::json(200, R"({"commands":[]})"));
}

// What a running process sees at `path`, through its mount namespace.
std::string seenPath(const AgentSandbox::Process& process, const std::string& path) {
  return "/proc/" + std::to_string(process.pid()) + "/root" + path;
}

bool waitForOut(const AgentSandbox::Process& process, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (process.out().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The attack: as uid 65534, `flock -x -n /var/lib/ostrelle/agent.lock sleep
// 1d` on the lock file an older agent left readable. The service used to
// exit at every start, naming a stale pid.
TEST(LoopLock, AnotherUsersFlockCannotKeepTheServiceFromStarting) {
  TestServer server;
  serveAgent(server, kAgentA);
  AgentSandbox box;
  box.writeEtcFile("ostrelle/config.json", registration(server.url(), kAgentA, "a"));
  box.writeVarLibFile("ostrelle/agent.lock", "4242\n", 0644);
  box.shortenSleeps(10);
  box.runAsUser(kNobody);
  // flock(1) on a read-only descriptor that the shell hands on to the sleep
  // it becomes, so that the lock ends with the process the test stops.
  auto squatter = box.startProgram(
      "/bin/sh",
      {"-c", std::string("exec 9<") + kLock + "; flock -x -n 9 && echo held && exec sleep 3600"});
  ASSERT_TRUE(waitForOut(squatter, "held\n")) << squatter.err();

  auto agent = box.startBeside(squatter, {});
  ASSERT_TRUE(agent.waitForErr(" Check-in successful - no new commands\n", seconds(20)))
      << agent.err();
  struct stat st {};
  ASSERT_EQ(::stat(seenPath(agent, kLock).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(agent.readSeenFile(kLock), std::to_string(agent.pid()) + "\n");

  // The loop holds it: a second one is refused and told whom by.
  const auto second = box.runBeside(agent, {});
  EXPECT_EQ(second.exitStatus, 1) << second.err;
  EXPECT_NE(second.err.find(" Another agent loop is already running on this host (process " +
                            std::to_string(agent.pid()) + ", lock " + kLock + ")\n"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("starting"), std::string::npos) << second.err;
  EXPECT_TRUE(agent.running()) << agent.err();
}

// The loop runs against server A; the operator registers with server B;
// A then sends enable_heartbeat. The loop used to save its whole stale
// record, putting A's identity back over B's.
TEST(LoopLock, WhileTheServiceRunsNothingElseWritesItsIdentity) {
  TestServer a;
  TestServer b;
  serveAgent(a, kAgentA);
  b.reply("POST", "/api/v1/agents/register",
          Reply::json(200, std::string(R"({"agent_id":")") + kAgentB +
                               R"(","token":"b","refresh_token":"refresh-b"})"));
  AgentSandbox box;
  const std::string mine = registration(a.url(), kAgentA, "a");
  box.writeEtcFile("ostrelle/config.json", mine);
  box.shortenSleeps(10);
  auto agent = box.start({});
  ASSERT_TRUE(agent.waitForErr(" Check-in successful - no new commands\n", seconds(20)))
      << agent.err();

  const auto refused = box.runBeside(agent, {"-register", "-server", b.url()});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find(" Registration failed:the service is running: stop it first "
                             "(systemctl stop halvane-agent), then register\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(b.requestCount(), 0u) << "B heard of a registration the host cannot keep";
  EXPECT_EQ(agent.readSeenFile("/etc/ostrelle/config.json"), mine);

  // Registered behind the lock's back (an older agent's -register, an
  // editor): the loop stops rather than write A back, and takes none of A's
  // commands from then on.
  a.replyOnce("GET", std::string("/api/v1/agents/") + kAgentA + "/commands",
              Reply::json(200, R"({"commands":[{"id":"h1","type":"enable_heartbeat"}]})"));
  const std::string theirs = registration(b.url(), kAgentB, "b");
  {
    const std::string staged = seenPath(agent, "/etc/ostrelle/.staged.json");
    std::ofstream(staged) << theirs;
    ASSERT_EQ(std::rename(staged.c_str(), seenPath(agent, "/etc/ostrelle/config.json").c_str()), 0);
  }
  ASSERT_TRUE(agent.waitForErr(
      " ❌ Stopping: /etc/ostrelle/config.json holds another "
      "registration now (agent " +
          std::string(kAgentB) + " at " + b.url() + "); start the agent again to run with it\n",
      seconds(20)))
      << agent.err();
  const auto outcome = agent.stop();
  EXPECT_TRUE(outcome.exited) << outcome.err;
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
  EXPECT_EQ(box.readEtcFile("ostrelle/config.json"), theirs);
}

}  // namespace
}  // namespace halvane

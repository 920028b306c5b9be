// The built agent's service loop against a server that fails in every way a
// server can: refused connections, errors, garbage, dropped and cut-short
// answers, a refused token and a refused renewal, an answer that never comes.
// The agent must log each failure, keep its identity and carry on.
#include <thread>

#include <gtest/gtest.h>

#include "support/endless_server.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using std::chrono::seconds;
using testing::AgentSandbox;
using testing::Reply;
using testing::TestServer;

const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kCommands = kAgentPath + "/commands";
// Tokens that no log line may ever show.
const std::string kToken = "access-7f3a9c0d-keep-out-of-logs";
const std::string kRefreshToken = "refresh-91bc2e44-keep-out-of-logs";

std::string configFor(const std::string& serverUrl) {
  return R"({"server_url":")" + serverUrl +
         R"(","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":")" + kToken +
         R"(","refresh_token":")" + kRefreshToken + R"(","check_in_interval":300})";
}

// A port on which nothing listens.
std::string closedServerUrl() {
  TestServer gone;
  return gone.url();
}

class CheckInFaults : public ::testing::Test {
 protected:
  CheckInFaults() {
    server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
    // Sleeps of 300 s take 0.3 s; the jitter at most 29 ms.
    box.shortenSleeps(1000);
  }

  AgentSandbox::Process startAgent(const std::string& serverUrl) {
    config = configFor(serverUrl);
    box.writeEtcFile("ostrelle/config.json", config);
    return box.start({});
  }

  // Stops an agent that must still be running, and checks what every fault
  // test demands: it was ended by the test, not by a fault, and stopped
  // cleanly; the identity on disk is the one it started with; no token
  // reached the log or the output.
  AgentSandbox::Outcome stopRunningAgent(AgentSandbox::Process& agent) {
    EXPECT_TRUE(agent.running()) << agent.err();
    AgentSandbox::Outcome outcome = agent.stop();
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal << "\n" << outcome.err;
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n")) << outcome.err;
    EXPECT_EQ(box.readEtcFile("ostrelle/config.json"), config);
    for (const std::string& secret : {kToken, kRefreshToken}) {
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << outcome.out;
    }
    return outcome;
  }

  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  TestServer server;
  AgentSandbox box;
  std::string config;
};

// Every kind of bad answer in turn, one per pass, then a good one: each
// failure is logged as an unsuccessful check-in and the pass after the last
// one receives and runs its command.
TEST_F(CheckInFaults, EachBadAnswerIsLoggedAndTheNextPassGoesOn) {
  const struct {
    Reply reply;
    std::string logged;  // the start of the failure's text after "Check-in unsuccessful: "
  } faults[] = {
      {Reply::code(500, "database down"),
       "failed to get commands: 500 Internal Server Error - database down"},
      {Reply::code(503), "failed to get commands: 503 Service Unavailable - "},
      {Reply::json(200, "{\"commands\": [{\"id\": \"c1\", \"type\""), "parse error"},
      {Reply::json(200, "<html>proxy error</html>"), "parse error"},
      {Reply::json(200, R"({"commands":"scan_updates"})"),
       R"(cannot read "commands": expected an array, found a string)"},
      {Reply::json(200, R"({"commands":[{"id":7,"type":"scan_updates"}]})"),
       R"(cannot read "commands[0].id": expected a string, found the number 7)"},
      // libcurl sends a request again when a kept-alive connection closes
      // unanswered, so the dropped answer comes on a connection of its own.
      {Reply::json(200, "{\"commands\":" + std::string(5000, '[') + std::string(5000, ']') + "}")
           .header("Connection", "close"),
       "exceeded max depth"},
      {Reply::dropped(), "Get \"" + server.url() + kCommands + "\": Empty reply from server"},
      {Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"commands\":["),
       "Get \"" + server.url() + kCommands + "\": "},
      {Reply::raw("garbage instead of a status line\r\n\r\n"),
       "Get \"" + server.url() + kCommands + "\": "},
  };
  for (const auto& fault : faults)
    server.replyOnce("GET", kCommands, fault.reply);
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"c9","type":"collect_specs"}]})"));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));

  auto agent = startAgent(server.url());
  ASSERT_TRUE(agent.waitForErr("Spec collection not yet implemented", seconds(30))) << agent.err();
  const auto outcome = stopRunningAgent(agent);

  size_t at = 0;
  for (const auto& fault : faults) {
    const size_t found = outcome.err.find(" Check-in unsuccessful: " + fault.logged, at);
    ASSERT_NE(found, std::string::npos)
        << "missing after offset " << at << ": " << fault.logged << "\n"
        << outcome.err;
    at = found + 1;
  }
  EXPECT_NE(outcome.err.find(" Processing command: collect_specs (c9)\n", at), std::string::npos);
  EXPECT_EQ(outcome.err.find("Access token expired"), std::string::npos);
  // The commands came with the identity the agent started with.
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer " + kToken);
}

TEST_F(CheckInFaults, RefusedConnectionsAreLoggedInEveryPassWithoutRenewal) {
  const std::string nowhere = closedServerUrl();
  auto agent = startAgent(nowhere);
  ASSERT_TRUE(agent.waitForErr("Checking in with server", seconds(10))) << agent.err();
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (count(agent.err(), " Check-in unsuccessful: Get \"" + nowhere) < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto outcome = stopRunningAgent(agent);

  EXPECT_GE(count(outcome.err, " Check-in unsuccessful: Get \"" + nowhere + kCommands + "\": "), 3u)
      << outcome.err;
  // The hourly report has never succeeded, so every pass tries it again.
  EXPECT_GE(count(outcome.err, " Failed to report system info: "), 3u) << outcome.err;
  EXPECT_EQ(count(outcome.err, " ✓ System information updated"), 0u);
  EXPECT_EQ(outcome.err.find("Access token expired"), std::string::npos);
}

TEST_F(CheckInFaults, EndlessRefusedTokenWithARefusedRenewalIsLoggedInEveryPass) {
  server.reply("GET", kCommands, Reply::json(401, R"({"error":"token expired"})"));
  server.reply("POST", "/api/v1/agents/renew", Reply::json(401, R"({"error":"refresh expired"})"));

  auto agent = startAgent(server.url());
  const std::string failed =
      " Check-in unsuccessful and token renewal failed: refresh token renewal failed: token "
      "renewal failed: 401 Unauthorized - {\"error\":\"refresh expired\"} - please re-register "
      "agent\n";
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (count(agent.err(), failed) < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto outcome = stopRunningAgent(agent);

  EXPECT_GE(count(outcome.err, failed), 3u) << outcome.err;
  EXPECT_EQ(count(outcome.err, " 🔄 Access token expired - attempting renewal with refresh token"),
            count(outcome.err, failed));
  EXPECT_EQ(outcome.err.find("Retrying check-in"), std::string::npos);
  // Every renewal asked with the stored refresh token, every check-in with the
  // stored access token: nothing was thrown away.
  size_t renewals = 0;
  for (const auto& request : server.requests()) {
    if (request.path == "/api/v1/agents/renew") {
      ++renewals;
      EXPECT_NE(request.body.find("\"refresh_token\":\"" + kRefreshToken + "\""), std::string::npos)
          << request.body;
    } else if (request.path == kCommands) {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken);
    }
  }
  EXPECT_GE(renewals, 3u);
}

// A kilobyte figure ("VmHWM:    123456 kB") of the process's status, in bytes.
size_t statusBytes(pid_t pid, const std::string& key) {
  const auto status = testing::readWholeFile("/proc/" + std::to_string(pid) + "/status");
  if (!status) return 0;
  const size_t at = status->find(key + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status->substr(at + key.size() + 1)) * 1024;
}

TEST_F(CheckInFaults, AnEndlessAnswerIsCutOffWithoutTakingTheHostsMemory) {
  testing::EndlessServer endless(
      "Content-Type: application/json\r\nContent-Length: 100000000000\r\n\r\n"
      "{\"commands\":[{\"id\":\"");
  auto agent = startAgent(endless.url());
  const std::string cutOff = " Check-in unsuccessful: Get \"" + endless.url() + kCommands +
                             "\": response body larger than 4194304 bytes\n";
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (count(agent.err(), cutOff) < 2 && std::chrono::steady_clock::now() < deadline) {
    // An agent that keeps everything is stopped before it hurts the machine.
    ASSERT_LT(statusBytes(agent.pid(), "VmRSS"), size_t{1} << 30) << agent.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const size_t peak = statusBytes(agent.pid(), "VmHWM");
  const auto outcome = stopRunningAgent(agent);

  EXPECT_GE(count(outcome.err, cutOff), 2u) << outcome.err;
  EXPECT_NE(
      outcome.err.find(" Failed to report system info: failed to report system info: Post \"" +
                       endless.url() + kAgentPath +
                       "/system-info\": response body larger than 4194304 bytes\n"),
      std::string::npos)
      << outcome.err;
  ::testing::Test::RecordProperty("peak_resident_bytes", std::to_string(peak));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, size_t{512} << 20);
}

// The one slow test here: the request time-out is 30 seconds, and only a
// server that answers later shows that the loop is bounded by it.
TEST_F(CheckInFaults, AnAnswerThatNeverComesTimesOutAndTheNextPassGoesOn) {
  server.replyOnce("GET", kCommands, Reply::json(200, R"({"commands":[]})").after(seconds(40)));
  server.reply("GET", kCommands,
               Reply::json(200, R"({"commands":[{"id":"c2","type":"collect_specs"}]})"));

  const auto started = std::chrono::steady_clock::now();
  auto agent = startAgent(server.url());
  ASSERT_TRUE(agent.waitForErr("Spec collection not yet implemented", seconds(38))) << agent.err();
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto outcome = stopRunningAgent(agent);

  EXPECT_NE(outcome.err.find(" Check-in unsuccessful: Get \"" + server.url() + kCommands + "\": "),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("timed out"), std::string::npos) << outcome.err;
  EXPECT_GE(waited, seconds(29));
}

}  // namespace
}  // namespace halvane

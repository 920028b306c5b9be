// The register mode of the built program against a recording server.
#include <chrono>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/time.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::Reply;
using testing::TestServer;

const char* kRegisterPath = "/api/v1/agents/register";

// Builds the exact text a successful run prints: three rules of 66 equals signs around the fields,
// the interval in whole seconds and a blank line at the end. The tests compare it with the whole
// of stdout, so a change of a single space or emoji in the agent's output has to be made here too.
std::string summary(const std::string& agentId, const std::string& server, int interval) {
  const std::string rule(66, '=');
  return rule + "\n🎉 AGENT REGISTRATION SUCCESSFUL!\n" + rule + "\n📋 Agent ID: " + agentId +
         "\n🌐 Server: " + server + "\n⏱️  Check-in Interval: " + std::to_string(interval) +
         "s\n" + rule + "\n💡 Save this Agent ID for your records!\n" +
         "🚀 You can now start the agent without flags\n\n";
}

// Runs the agent and checks that the request's installation_time falls
// within the run.
AgentSandbox::Outcome runTimed(AgentSandbox& box, TestServer& server,
                               const std::vector<std::string>& args) {
  // Both readings are whole seconds and the bounds below include them, so a run that starts and
  // ends within one second still passes with a timestamp cut to the second.
  const int64_t before = std::time(nullptr);
  auto outcome = box.run(args);
  const int64_t after = std::time(nullptr);
  // A run that sent nothing has no body to parse, and its outcome still goes back to the caller.
  // After several runs against one server only the latest request is checked, which is the one
  // this run sent if it sent any.
  if (server.requestCount() > 0) {
    const auto body = nlohmann::json::parse(server.lastRequest().body);
    const auto installed = parseRfc3339(body["metadata"]["installation_time"].get<std::string>());
    // An ASSERT macro returns without a value and can't be used in a function that returns an
    // Outcome, so the check is an EXPECT and the `if` below guards the dereference.
    EXPECT_TRUE(installed.has_value());
    if (installed) {
      EXPECT_GE(installed->unixSeconds(), before);
      EXPECT_LE(installed->unixSeconds(), after);
    }
  }
  return outcome;
}

// The scripted reply differs on purpose from what must come out: the upper-case agent ID is
// expected in lower case, and the interval of 60.9 as 60, cut rather than rounded to 61. Both the
// summary and the stored file must show the converted values.
TEST(Register, RegistersThisHostStoresTheIdentityAndPrintsTheSummary) {
  TestServer server;
  server.reply("POST", kRegisterPath,
               Reply::json(200, R"({"agent_id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)"
                                R"("token":"access-1","refresh_token":"refresh-1",)"
                                R"("config":{"check_in_interval":60.9}})"));
  AgentSandbox box;
  const auto run = runTimed(box, server, {"-register", "-server", server.url()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, summary("6ba7b810-9dad-11d1-80b4-00c04fd430c8", server.url(), 60));
  EXPECT_EQ(run.err, "");

  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kRegisterPath);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The host holds no token before it registers, so the request must not carry one.
  EXPECT_FALSE(request.headers.contains("Authorization"));
  const auto body = nlohmann::json::parse(request.body);
  // nlohmann::json sorts object keys, which would put agent_version first. The ordered variant
  // keeps the order of the text, so the check below covers the order in which the members were
  // sent.
  const auto inOrder = nlohmann::ordered_json::parse(request.body);
  std::vector<std::string> members;
  for (const auto& [key, value] : inOrder.items())
    members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"hostname", "os_type", "os_version",
                                               "os_architecture", "agent_version", "metadata"}));
  // The last byte stays zero because gethostname may leave a truncated name without a terminator.
  char hostname[256] = {};
  ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
  EXPECT_EQ(body["hostname"], hostname);
  EXPECT_EQ(body["os_type"], "linux");
  EXPECT_EQ(body["os_architecture"], "amd64");
  // A fixed version, so this line has to change together with the agent's version.
  EXPECT_EQ(body["agent_version"], "0.1.14");
  EXPECT_NE(body["os_version"], "");

  // Every key this host can fill, and nothing else of the inventory.
  std::set<std::string> keys;
  for (const auto& [key, value] : body["metadata"].items()) {
    keys.insert(key);
    // Numbers travel as strings too, which is why the counts below are checked with patterns.
    EXPECT_TRUE(value.is_string()) << key;
  }
  const std::set<std::string> expected = {"installation_time", "cpu_model",  "cpu_cores",
                                          "memory_total",      "processes",  "uptime",
                                          "disk_mount",        "disk_total", "disk_used"};
  EXPECT_EQ(keys, expected) << body["metadata"].dump();
  // The whole string must match: "8" passes, while "0", "08" and "8 cores" fail.
  EXPECT_TRUE(std::regex_match(body["metadata"]["cpu_cores"].get<std::string>(),
                               std::regex("[1-9][0-9]*")));
  EXPECT_TRUE(std::regex_match(body["metadata"]["memory_total"].get<std::string>(),
                               std::regex("[1-9][0-9]*")));

  const auto file = box.readEtcFile("ostrelle/config.json");
  ASSERT_TRUE(file.has_value());
  const auto stored = nlohmann::json::parse(*file);
  EXPECT_EQ(stored["server_url"], server.url());
  EXPECT_EQ(stored["agent_id"], "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(stored["token"], "access-1");
  EXPECT_EQ(stored["refresh_token"], "refresh-1");
  EXPECT_EQ(stored["check_in_interval"], 60);
  // The reply says nothing about rapid polling, yet the setting is written out with its default.
  EXPECT_EQ(stored["rapid_polling_enabled"], false);
  struct stat info {};
  ASSERT_EQ(stat(box.etcPath("ostrelle/config.json").c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of them may
  // be set either. The file holds both tokens, hence access for its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(Register, ARefusedRegistrationExitsOneAndStoresNothing) {
  TestServer server;
  server.reply("POST", kRegisterPath, Reply::code(500, "database down"));
  AgentSandbox box;
  const auto run = box.run({"-register", "-server", server.url()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  // The pattern has to match all of stderr, so one timestamped line is allowed and nothing more.
  // It carries the server's status and body through to the operator.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Registration failed:registration )"
                          R"(failed: 500 Internal Server Error - database down\n)")))
      << run.err;
  EXPECT_FALSE(box.readEtcFile("ostrelle/config.json").has_value());
}

// The second reply leaves out the refresh token and the interval. The first identity had
// "refresh-1" and 600, so the expected empty string and 300 show that the gaps are filled with
// defaults and not with leftovers of the first registration.
TEST(Register, RegisteringTwiceKeepsTheSecondIdentity) {
  TestServer server;
  server.replyOnce("POST", kRegisterPath,
                   Reply::json(200, R"({"agent_id":"11111111-2222-3333-4444-555555555555",)"
                                    R"("token":"access-1","refresh_token":"refresh-1",)"
                                    R"("config":{"check_in_interval":600}})"));
  server.replyOnce("POST", kRegisterPath,
                   Reply::json(200, R"({"agent_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
                                    R"("token":"access-2"})"));
  AgentSandbox box;
  // Rapid-polling settings of an earlier run are no part of the identity.
  box.writeEtcFile(
      "ostrelle/config.json",
      R"({"rapid_polling_enabled":true,"rapid_polling_until":"2030-01-01T00:00:00Z"})");

  const auto first = runTimed(box, server, {"-register", "-server", server.url()});
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  // -register wins over -scan.
  const auto second =
      runTimed(box, server, {"-scan", "-register", "-server", server.url("localhost")});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(second.out,
            summary("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", server.url("localhost"), 300));
  // One request for each run: the -scan given beside -register sent nothing of its own.
  EXPECT_EQ(server.requestCount(), 2u);

  const auto stored = nlohmann::json::parse(box.readEtcFile("ostrelle/config.json").value());
  // The second run names the same server by another host name, so this shows that the stored
  // address was replaced as well.
  EXPECT_EQ(stored["server_url"], server.url("localhost"));
  EXPECT_EQ(stored["agent_id"], "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(stored["token"], "access-2");
  EXPECT_EQ(stored["refresh_token"], "");
  EXPECT_EQ(stored["check_in_interval"], 300);
  // Registration must merge into the existing file: these two settings were there before the first
  // run and have to survive both rewrites.
  EXPECT_EQ(stored["rapid_polling_enabled"], true);
  EXPECT_EQ(stored["rapid_polling_until"], "2030-01-01T00:00:00Z");
}

}  // namespace
}  // namespace halvane

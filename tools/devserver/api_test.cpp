/*
 * Exercises the agent API over HTTP against a server run by the fixture, which supplies
 * registration, queueing, check-ins, a settable clock and a restart. Most tests act as an agent
 * and then compare the answers with the stored state read through show(). Raw send() calls are
 * used where the status or body text matters, and the checkIn() helper where the decoded answer
 * does. The last test drives the same server from several threads.
 */
#include <atomic>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devserver/test_fixture.h"

namespace halvane::devserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using AgentApiTest = DevServerFixture;

// Treats an absent list like an empty one. value_or() returns a new vector, which the range-for
// keeps alive until the loop ends.
std::vector<std::string> idsOf(const model::CommandsResponse& response) {
  std::vector<std::string> ids;
  for (const auto& c : response.commands.value_or(std::vector<model::Command>{})) {
    ids.push_back(c.id);
  }
  return ids;
}

// Uses a raw request rather than registerAgent(), so that the answer's own fields can be checked,
// and sends an empty token because a new agent has none.
TEST_F(AgentApiTest, RegistrationIssuesAnIdentityAndTheCheckInInterval) {
  auto res = send("POST", "/api/v1/agents/register", "",
                  R"({"hostname":"h1","os_type":"linux","metadata":{"cpu_cores":"4"}})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto answer = json::decodeDocument<model::RegisterResponse>(res->body);
  ASSERT_TRUE(answer) << res->body;
  EXPECT_FALSE(answer->agentId.isNil());
  EXPECT_EQ(answer->token.size(), 64u);
  EXPECT_EQ(answer->refreshToken.size(), 64u);
  EXPECT_NE(answer->token, answer->refreshToken);
  ASSERT_TRUE(answer->config);
  EXPECT_EQ(answer->config->at("check_in_interval"), kCheckInInterval);

  // Built by hand from the answer, in the order id, access token, refresh token, so that show()
  // can look up the agent this request created.
  const Agent agent{answer->agentId.toString(), answer->token, answer->refreshToken};
  AgentState stored = show(agent);
  EXPECT_EQ(stored.registration.hostname, "h1");
  EXPECT_EQ(stored.registration.metadata.at("cpu_cores"), "4");

  // A second registration is a new agent with its own secrets.
  Agent other = registerAgent("h2");
  EXPECT_NE(other.id, agent.id);
  EXPECT_NE(other.token, agent.token);
}

// Three check-ins cover the life of the queue: the first takes three commands in the order queued,
// the second finds nothing, and the third gets just the one queued since.
TEST_F(AgentApiTest, QueuedCommandsAreHandedOutInOrderAndOnlyOnce) {
  Agent agent = registerAgent();
  model::Command scan = queue(agent, "scan_updates");
  model::Command heartbeat = queue(agent, "enable_heartbeat", {"duration_minutes=2"});
  model::Command confirm = queue(
      agent, "confirm_dependencies",
      {"package_type=apt", "package_name=nginx", R"(dependencies=["libssl3","nginx-common"])"});

  auto first = checkIn(agent);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_THAT(idsOf(*first), ElementsAre(scan.id, heartbeat.id, confirm.id));
  const auto& commands = *first->commands;
  EXPECT_EQ(commands[0].type, "scan_updates");
  // Parameter values are read as JSON where they can be: "2" arrives as the number 2.0, the
  // bracketed text as an array, and the bare word nginx as a string.
  EXPECT_EQ(commands[1].params->members()->at("duration_minutes"), 2.0);
  EXPECT_EQ(commands[2].params->members()->at("package_name"), "nginx");
  EXPECT_EQ(commands[2].params->members()->at("dependencies"),
            json::Value({"libssl3", "nginx-common"}));

  auto second = checkIn(agent);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(second->commands) << "an empty list is [] rather than null";
  EXPECT_THAT(*second->commands, IsEmpty());

  model::Command later = queue(agent, "disable_heartbeat");
  auto third = checkIn(agent);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_THAT(idsOf(*third), ElementsAre(later.id));
}

TEST_F(AgentApiTest, CheckInWithMetricsStoresThemAndKeepsTheConnectionUsable) {
  Agent agent = registerAgent();
  model::SystemMetrics metrics{
      .cpuPercent = 12.5,
      .diskPercent = 40,
      .uptime = "3 days",
      .version = "0.1.14",
      .metadata = json::Object{{"rapid_polling_enabled", true},
                               {"rapid_polling_until", "2030-01-02T03:04:05Z"},
                               {"rapid_polling_duration_minutes", 7}}};
  // The agent's connection pool sends the next request on the same
  // connection: the GET's body must have been read, not left in the stream.
  httplib::Client c = client();
  // Without keep-alive the client would open a new connection for the second request, and bytes of
  // an unread body could not disturb it.
  c.set_keep_alive(true);
  const std::string path = "/api/v1/agents/" + agent.id + "/commands";
  auto withBody = sendOn(c, "GET", path, agent.token, *json::encode(metrics));
  ASSERT_TRUE(withBody);
  ASSERT_EQ(withBody->status, 200) << withBody->body;
  auto answer = json::decodeDocument<model::CommandsResponse>(withBody->body);
  ASSERT_TRUE(answer) << withBody->body;
  // The block is derived from the rapid_polling_* entries of the metadata just sent, and repeats
  // their "until" time unchanged.
  ASSERT_TRUE(answer->rapidPolling);
  EXPECT_TRUE(answer->rapidPolling->enabled);
  EXPECT_EQ(answer->rapidPolling->until, "2030-01-02T03:04:05Z");

  // If the first body were still in the stream, the server would take its JSON for the start of
  // this request, and the request would fail.
  auto next = sendOn(c, "GET", path, agent.token);
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  EXPECT_EQ(next->status, 200) << next->body;
  EXPECT_EQ(next->body, R"({"commands":[]})") << "no metadata, no rapid_polling block";

  AgentState stored = show(agent);
  // The second check-in carried no metrics, so this also shows that such a check-in leaves the
  // earlier ones in place.
  ASSERT_TRUE(stored.lastMetrics);
  EXPECT_EQ(stored.lastMetrics->cpuPercent, 12.5);
  EXPECT_EQ(stored.lastMetrics->uptime, "3 days");
  EXPECT_EQ(stored.lastMetrics->metadata->at("rapid_polling_duration_minutes"), 7.0);
  EXPECT_TRUE(stored.lastCheckIn);
}

TEST_F(AgentApiTest, ReportsAreKeptPerAgent) {
  Agent agent = registerAgent("a");
  Agent other = registerAgent("b");
  const std::string base = "/api/v1/agents/" + agent.id;
  // ASSERT_TRUE returns from the lambda alone, not from the test: after a failed request the
  // remaining posts still run, and the counts below fail as well.
  const auto post = [&](const std::string& suffix, const auto& report) {
    auto res = send("POST", base + suffix, agent.token, *json::encode(report));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << suffix << ": " << res->body;
  };
  post("/updates",
       model::UpdateReport{
           .commandId = "c1",
           .timestamp = clock_.now(),
           .updates = std::vector<model::UpdateReportItem>{
               {.packageType = "apt", .packageName = "curl", .severity = "important"}}});
  post("/logs", model::LogReport{.commandId = "c2", .action = "upgrade", .result = "success"});
  post("/logs", model::LogReport{.commandId = "c3", .action = "update", .result = "failed"});
  post("/dependencies", model::DependencyReport{.packageName = "nginx",
                                                .packageType = "apt",
                                                .dependencies = {{"libssl3"}},
                                                .updateId = "u1"});
  post("/system-info", model::SystemInfoReport{.timestamp = clock_.now(), .cpuModel = "Xeon"});

  AgentState stored = show(agent);
  ASSERT_EQ(stored.updateReports.size(), 1u);
  EXPECT_EQ(stored.updateReports[0].report.updates->at(0).packageName, "curl");
  // The two logs must be kept side by side in order of arrival, c2 before c3, rather than the
  // newer replacing the older.
  ASSERT_EQ(stored.logReports.size(), 2u);
  EXPECT_EQ(stored.logReports[0].report.commandId, "c2");
  EXPECT_EQ(stored.logReports[1].report.result, "failed");
  ASSERT_EQ(stored.dependencyReports.size(), 1u);
  EXPECT_EQ(stored.dependencyReports[0].report.dependencies->at(0), "libssl3");
  ASSERT_EQ(stored.systemInfoReports.size(), 1u);
  EXPECT_EQ(stored.systemInfoReports[0].report.cpuModel, "Xeon");
  // The instants can be compared exactly because the test does not advance the fixture's clock
  // between the post and this line.
  EXPECT_TRUE(stored.logReports[0].receivedAt.sameInstant(clock_.now()));

  // The second agent exists to show that reports are filed under the agent in the path and do not
  // leak to others.
  AgentState untouched = show(other);
  EXPECT_THAT(untouched.updateReports, IsEmpty());
  EXPECT_THAT(untouched.logReports, IsEmpty());
  EXPECT_THAT(untouched.dependencyReports, IsEmpty());
  EXPECT_THAT(untouched.systemInfoReports, IsEmpty());
}

TEST_F(AgentApiTest, RefusedReportKindsGet503AndAreNotKept) {
  Agent agent = registerAgent();
  // The routes take in the refused kinds when they are added, so the new list needs a restart. The
  // agent registered before it must survive, since its old token is used below.
  refusedReports_ = {"updates", "dependencies"};
  restart();
  const std::string base = "/api/v1/agents/" + agent.id;
  // "/logs" is the control case: it is not in the refused list, so its 200 shows that the 503
  // answers come from the list and not from the restart or the token.
  const struct {
    const char* suffix;
    std::string body;
    int status;
  } cases[] = {
      {"/updates", *json::encode(model::UpdateReport{.commandId = "c1"}), 503},
      {"/dependencies", *json::encode(model::DependencyReport{.packageName = "p"}), 503},
      {"/logs", *json::encode(model::LogReport{.commandId = "c1"}), 200},
  };
  for (const auto& c : cases) {
    auto res = send("POST", base + c.suffix, agent.token, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.suffix << ": " << res->body;
  }
  AgentState stored = show(agent);
  EXPECT_THAT(stored.updateReports, IsEmpty());
  EXPECT_THAT(stored.dependencyReports, IsEmpty());
  EXPECT_EQ(stored.logReports.size(), 1u);
}

// Runs each bad credential against each endpoint, so a route that skipped the access check would
// show up by name in the trace.
TEST_F(AgentApiTest, AgentScopedRequestsNeedThatAgentsToken) {
  Agent a = registerAgent("a");
  Agent b = registerAgent("b");
  // Gives the refused check-ins something to take, which the end of the test then looks for.
  queue(b, "scan_updates");
  struct Case {
    const char* name;
    std::string agentInPath;
    std::string token;
    int status;
    const char* body;
  };
  // Known agent with a bad credential gives 401; an agent that cannot be found gives 404 even with
  // a token that is valid for b. Appending "0" makes a token that has the right one as its prefix,
  // so a comparison that stopped early would let it through.
  const std::vector<Case> cases = {
      {"no token", b.id, "", 401, "missing bearer token"},
      {"wrong token", b.id, b.token + "0", 401, "invalid access token"},
      {"another agent's token", b.id, a.token, 401, "invalid access token"},
      {"the refresh token", b.id, b.refreshToken, 401, "invalid access token"},
      {"the admin token", b.id, adminToken(), 401, "invalid access token"},
      {"unknown agent", "0b7c6a0e-5d7e-4d43-9a43-3b0f5b5a1a11", b.token, 404, "unknown agent"},
      {"not an identifier", "register", b.token, 404, "unknown agent"},
  };
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"GET", "/commands"},      {"POST", "/updates"},     {"POST", "/logs"},
      {"POST", "/dependencies"}, {"POST", "/system-info"},
  };
  for (const auto& c : cases) {
    for (const auto& [method, suffix] : endpoints) {
      SCOPED_TRACE(fmt::format("{}: {} {}", c.name, method, suffix));
      // The GET goes out without a body, so it takes the plain check-in route. The POSTs send
      // "{}", which keeps an empty body from being the cause of an error.
      auto res = send(method, "/api/v1/agents/" + c.agentInPath + suffix, c.token,
                      method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_THAT(res->body, HasSubstr(c.body));
      if (c.status == 401) {
        EXPECT_EQ(res->reason, "Unauthorized");
      }
    }
  }
  // None of the refused check-ins took b's command.
  auto mine = checkIn(b);
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ(mine->commands->size(), 1u);
}

// Moves the fixture's clock instead of waiting, then walks through renewal: three refused
// attempts, one that works, and one that replaces a token still in force.
TEST_F(AgentApiTest, ExpiredAccessTokenIsRefusedUntilRenewed) {
  Agent agent = registerAgent();
  Agent other = registerAgent("other");
  // Pins the boundary: one second before kTokenLifetime has passed the token works, and at exactly
  // kTokenLifetime it is refused. The accepted check-in in between must not extend it.
  clock_.advance(kTokenLifetime - std::chrono::seconds(1));
  ASSERT_TRUE(checkIn(agent)) << "still valid just before the end of its lifetime";
  clock_.advance(std::chrono::seconds(1));
  auto expired = checkIn(agent);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "401 access token expired");

  const auto renew = [&](const std::string& id, const std::string& refreshToken) {
    // Doubled braces are fmt's escape for literal ones; the single pairs take the two arguments.
    return send("POST", "/api/v1/agents/renew", "",
                fmt::format(R"({{"agent_id":"{}","refresh_token":"{}"}})", id, refreshToken));
  };
  auto wrong = renew(agent.id, agent.refreshToken + "0");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto crossed = renew(agent.id, other.refreshToken);
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->status, 401) << "another agent's refresh token";
  auto unknown = renew("0b7c6a0e-5d7e-4d43-9a43-3b0f5b5a1a11", agent.refreshToken);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // The same refresh token must still work here, after failed attempts on this agent have been
  // answered with 401.
  auto renewed = renew(agent.id, agent.refreshToken);
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  auto token = json::decodeDocument<model::TokenRenewalResponse>(renewed->body);
  ASSERT_TRUE(token);
  EXPECT_NE(token->token, agent.token);
  // Keeps the identifier and refresh token and swaps the access token alone, as an agent does
  // after a renewal.
  Agent fresh = agent;
  fresh.token = token->token;
  EXPECT_TRUE(checkIn(fresh));

  // Renewing again replaces the token at once, expired or not, and the
  // refresh token keeps working.
  auto again = renew(agent.id, agent.refreshToken);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200);
  // The clock has not moved since this token was issued, so it cannot have expired. The message
  // must therefore be "invalid", not "expired".
  auto replaced = checkIn(fresh);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "401 invalid access token");
}

// The token is valid throughout, so the errors come from the request itself. The message column is
// a part of the answer's text, and for a field of the wrong type it is the field's name, so the
// client can tell what to mend.
TEST_F(AgentApiTest, BadRequestsGetClearClientErrors) {
  Agent agent = registerAgent();
  const std::string base = "/api/v1/agents/" + agent.id;
  struct Case {
    const char* method;
    std::string path;
    std::optional<std::string> body;
    int status;
    const char* message;
  };
  // An empty string and an absent body differ: "" posts an empty body, which register rejects,
  // while nullopt sends none. The GET with "{}" to /logs reaches the report's POST route and must
  // get 405 there, and 1.5 is refused because an exit code has to be a whole number.
  const std::vector<Case> cases = {
      {"POST", "/api/v1/agents/register", "{bad", 400, "invalid request body"},
      {"POST", "/api/v1/agents/register", "", 400, "invalid request body"},
      {"POST", "/api/v1/agents/register", R"({"hostname":5})", 400, "hostname"},
      {"POST", "/api/v1/agents/register", R"({"hostname":"h"} trailing)", 400,
       "invalid request body"},
      {"POST", "/api/v1/agents/renew", R"({"agent_id":"nope"})", 400, "agent_id"},
      {"GET", base + "/commands", R"({"cpu_percent":"high"})", 400, "cpu_percent"},
      {"GET", base + "/commands", "[1,2", 400, "invalid request body"},
      {"POST", base + "/logs", R"({"exit_code":1.5})", 400, "exit_code"},
      {"POST", base + "/updates", R"({"updates":{}})", 400, "updates"},
      {"POST", base + "/commands", "{}", 405, "GET"},
      {"GET", base + "/logs", "{}", 405, "method not allowed"},
      {"GET", "/api/v1/agents", std::nullopt, 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.path, c.body.value_or("(no body)")));
    auto res = send(c.method, c.path, agent.token, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_THAT(res->body, HasSubstr(c.message));
  }
  EXPECT_TRUE(checkIn(agent)) << "the server still serves";
}

TEST_F(AgentApiTest, RequestLogNamesMethodPathAndStatusButNoToken) {
  Agent agent = registerAgent();
  // The one accepted check-in of this test carries metrics, so the "GET ... 200" line expected
  // below shows that a GET with a body is logged under its real method.
  ASSERT_TRUE(checkIn(agent, model::SystemMetrics{.cpuPercent = 1}));
  // Gives the agent a second access token, so both the old and the new one can be searched for in
  // the log.
  send("POST", "/api/v1/agents/renew", "",
       fmt::format(R"({{"agent_id":"{}","refresh_token":"{}"}})", agent.id, agent.refreshToken));
  send("GET", "/api/v1/agents/" + agent.id + "/commands", "wrong");
  queue(agent, "scan_updates");

  const std::vector<std::string> lines = logLines();
  // Contains() with a plain string matches a whole line, so extra text in it, such as a query or a
  // token, would fail the test.
  EXPECT_THAT(lines, ::testing::Contains("POST /api/v1/agents/register 200"));
  EXPECT_THAT(lines, ::testing::Contains("GET /api/v1/agents/" + agent.id + "/commands 200"));
  EXPECT_THAT(lines, ::testing::Contains("GET /api/v1/agents/" + agent.id + "/commands 401"));
  EXPECT_THAT(lines, ::testing::Contains("POST /api/v1/agents/renew 200"));
  // The renewed access token and the admin token are taken from the state file, as agent.token
  // still holds the one from registration.
  auto state = loadState(statePath_);
  ASSERT_TRUE(state);
  const AgentState& stored = state->agents.at(agent.id);
  for (const std::string& line : lines) {
    for (const std::string& secret :
         {agent.token, stored.accessToken, stored.refreshToken, state->adminToken}) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
  }
}

// One thread queues 40 commands while six check in for the same agent, so a command handed out
// twice or lost between two check-ins would show in the final comparison.
TEST_F(AgentApiTest, ConcurrentQueueingAndCheckInsHandOutEachCommandOnce) {
  Agent agent = registerAgent();
  std::set<std::string> queued;
  std::atomic<bool> queueing{true};
  // The set needs no lock: this thread alone writes it, and the test reads it after the join.
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i)
      queued.insert(queue(agent, "scan_updates").id);
    // Set after the last command is queued, which lets the consumers leave their loops.
    queueing = false;
  });

  std::mutex mutex;
  std::vector<std::string> delivered;
  const auto collect = [&](const model::CommandsResponse& answer) {
    std::lock_guard lock(mutex);
    for (const auto& id : idsOf(answer))
      delivered.push_back(id);
  };
  std::vector<std::thread> consumers;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value, since the loop changes it while the threads already run; the rest is
    // shared by reference and outlives them through the joins below.
    consumers.emplace_back([&, t] {
      while (queueing) {
        auto answer = checkIn(agent, model::SystemMetrics{.cpuPercent = 1.0 + t});
        ASSERT_TRUE(answer) << answer.error().message;
        collect(*answer);
      }
    });
  }
  producer.join();
  for (auto& t : consumers)
    t.join();
  // A consumer may see the flag drop before it fetches the last commands, so one more check-in
  // collects what is left once the other threads are done.
  auto last = checkIn(agent);
  ASSERT_TRUE(last) << last.error().message;
  collect(*last);

  // Both checks are needed. With 40 queued and one delivered twice, the sets would still be equal
  // but the sizes would be 41 and 40; a lost command makes the sets differ.
  EXPECT_EQ(delivered.size(), queued.size()) << "no command twice";
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), queued);
}

}  // namespace
}  // namespace halvane::devserver::testing

/*
 * Checks the admin routes and the queue and show subcommands against a running server from the
 * shared fixture. The first test sends plain HTTP requests to see exact status codes, while the
 * others call the client functions and look at the text or error an operator would get. Where
 * requests are refused, the agent's stored state is read afterwards to confirm that they left
 * nothing in its queue.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devserver/admin_client.h"
#include "devserver/test_fixture.h"

namespace halvane::devserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using AdminTest = DevServerFixture;

TEST_F(AdminTest, AdminEndpointsOpenOnlyToTheAdminToken) {
  Agent agent = registerAgent();
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"GET", "/admin/v1/state"},
      {"GET", "/admin/v1/agents/" + agent.id},
      {"POST", "/admin/v1/agents/" + agent.id + "/commands"},
  };
  // A GET must go without a body here, since with one it would be routed to the Post handlers
  // instead of the route under test.
  const auto body = [](const std::string& method) {
    return method == "POST" ? std::optional<std::string>(R"({"type":"scan_updates"})")
                            : std::nullopt;
  };
  for (const auto& [method, path] : endpoints) {
    // The agent's own two tokens are genuine secrets of this server, so this shows that being
    // known to it is not enough for the admin routes.
    for (const std::string& token : {std::string(), agent.token, agent.refreshToken}) {
      SCOPED_TRACE(method + " " + path + " with token \"" + token + "\"");
      auto res = send(method, path, token, body(method));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->body, "admin token required");
    }
    auto allowed = send(method, path, adminToken(), body(method));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200) << method << " " << path << ": " << allowed->body;
  }
  // The queue route was tried four times, with three refusals and one success, so exactly one
  // command may be pending.
  EXPECT_TRUE(show(agent).pendingCommands.size() == 1) << "only the admin's command was queued";
}

TEST_F(AdminTest, ShowPrintsIndentedStateWithoutTokens) {
  Agent a = registerAgent("alpha");
  Agent b = registerAgent("beta");
  queue(a, "scan_updates");
  auto text = showThroughServer(adminOptions({}));
  ASSERT_TRUE(text) << text.error().message;
  // The line breaks and the two-space indent appear only in the indented style; compact JSON would
  // not match.
  EXPECT_THAT(*text, HasSubstr("\n  \"agents\": {\n"));
  EXPECT_THAT(*text, HasSubstr(a.id));
  EXPECT_THAT(*text, HasSubstr(b.id));
  EXPECT_THAT(*text, HasSubstr("\"hostname\": \"beta\""));
  for (const std::string& secret :
       {a.token, a.refreshToken, b.token, b.refreshToken, adminToken()}) {
    EXPECT_THAT(*text, Not(HasSubstr(secret)));
  }
  // Leaving out the tokens must still give a document that decodes as a State.
  auto state = json::decodeDocument<State>(*text);
  ASSERT_TRUE(state) << *text;
  EXPECT_EQ(state->agents.at(a.id).pendingCommands.at(0).command.type, "scan_updates");

  auto one = showThroughServer(adminOptions({b.id}));
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_THAT(*one, HasSubstr("\"hostname\": \"beta\""));
  // With an identifier given, the output is limited to that agent, so the other one must not show
  // up.
  EXPECT_THAT(*one, Not(HasSubstr(a.id)));
}

TEST_F(AdminTest, QueueAndShowReportRefusalsAndLocalMistakes) {
  Agent agent = registerAgent();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  };
  // The first two cases reach the server, and its status and message come back inside the error.
  // The other three fail in the client while it checks the identifier or parses the key=value
  // pairs, before anything is sent.
  const std::vector<Case> queueCases = {
      {"unknown agent",
       {"0b7c6a0e-5d7e-4d43-9a43-3b0f5b5a1a11", "scan_updates"},
       "the server answered 404: unknown agent 0b7c6a0e-5d7e-4d43-9a43-3b0f5b5a1a11"},
      {"empty type", {agent.id, ""}, "the server answered 400: the command type is empty"},
      {"not an identifier", {"agent-1", "scan_updates"}, "agent-1 is not an agent identifier"},
      {"broken JSON value",
       {agent.id, "confirm_dependencies", "dependencies=[\"a\""},
       "parameter dependencies is not valid JSON"},
      {"no key", {agent.id, "scan_updates", "=1"}, "is not of the form key=value"},
  };
  for (const auto& c : queueCases) {
    SCOPED_TRACE(c.name);
    auto result = queueThroughServer(adminOptions(c.arguments));
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, HasSubstr(c.message));
  }
  EXPECT_TRUE(show(agent).pendingCommands.empty()) << "nothing was queued";

  auto unknown = showThroughServer(adminOptions({"0b7c6a0e-5d7e-4d43-9a43-3b0f5b5a1a11"}));
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message, HasSubstr("404"));

  // Only the state path is changed and the server keeps running, so the failure can come from
  // nothing but the missing token.
  Options noStateFile = adminOptions({});
  noStateFile.statePath = dir_ + "/missing.json";
  auto withoutToken = showThroughServer(noStateFile);
  ASSERT_FALSE(withoutToken);
  EXPECT_THAT(withoutToken.error().message, HasSubstr("start the server with this state file"));

  // The options are made before the server stops, so the request goes to the address it has just
  // left and the expected message can name the same URL.
  const Options down = adminOptions({agent.id, "scan_updates"});
  stop();
  auto unreachable = queueThroughServer(down);
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error().message,
              HasSubstr("cannot reach the server at " + down.serverUrl));
}

}  // namespace
}  // namespace halvane::devserver::testing

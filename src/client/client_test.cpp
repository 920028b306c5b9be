/*
 * Drives a Client against a local TestServer and checks both ends of an exchange: the bytes the
 * server received, and the value, error or state the client is left with. A test first sets up
 * answers, replyOnce for a single request, reply for a path that keeps answering and setFallback
 * for whichever path is asked, then calls the client and reads the request back from the server.
 * The token, the rapid polling block and the last answer outlive a call, so they are read from the
 * client afterwards. Failures come back as values, hence the assertions on has_value() before a
 * result is opened.
 */
#include "client/client.h"

#include <cmath>

#include <gtest/gtest.h>

#include "model/answer_limits.h"
#include "support/test_server.h"

namespace halvane::client {
namespace {

using halvane::testing::Reply;
using halvane::testing::TestServer;
using std::chrono::milliseconds;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
// Must spell the same id as kAgent, in lower case: requests are matched and compared against this
// text, and the client writes the id into its paths in that form.
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// GoogleTest builds a new fixture for each test, so queued answers, recorded requests and the
// client's token do not leak from one test into the next.
class ClientTest : public ::testing::Test {
 protected:
  // Declared before the client because members are initialised in declaration order and the
  // client's initialiser calls server.url(). Destruction runs in reverse, so the client goes
  // first.
  TestServer server;
  Client client{server.url(), "secret-token", milliseconds(2000)};
};

TEST_F(ClientTest, RegisterSendsTheRequestAndTakesTheToken) {
  server.reply(
      "POST", "/api/v1/agents/register",
      Reply::json(200, R"({"agent_id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)"
                       R"("token":"new","refresh_token":"r","config":{"check_in_interval":60}})"));
  Client fresh(server.url(), "");
  const auto answer =
      fresh.registerAgent({.hostname = "h",
                           .osType = "linux",
                           .osVersion = "Debian GNU/Linux 12 (bookworm)",
                           .osArchitecture = "amd64",
                           .agentVersion = "0.1.14",
                           .metadata = {{"uptime", "up 1 hour"}, {"cpu_cores", "4"}}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The answer spells the id in upper case while kAgent was parsed from lower case, so equality
  // shows that ids are compared by value and not by their text.
  EXPECT_EQ(answer->agentId, kAgent);
  EXPECT_EQ(answer->refreshToken, "r");
  EXPECT_EQ(answer->config->at("check_in_interval").get<double>(), 60.0);
  EXPECT_EQ(fresh.getToken(), "new");

  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/agents/register");
  // The metadata was given with "uptime" first but is sent with "cpu_cores" first: its keys go out
  // sorted, while the outer fields keep a fixed order. The J delimiter is needed because the text
  // holds )" after "bookworm", which would end a plain raw string early.
  EXPECT_EQ(req.body,
            R"J({"hostname":"h","os_type":"linux","os_version":"Debian GNU/Linux 12 (bookworm)",)J"
            R"("os_architecture":"amd64","agent_version":"0.1.14",)"
            R"("metadata":{"cpu_cores":"4","uptime":"up 1 hour"}})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));
  // An empty token is not what keeps the header away: a report from a client with an empty token
  // still sends it, as PathsAreAppendedVerbatim shows. Registration itself goes without one.
  EXPECT_FALSE(req.headers.contains("Authorization"));
}

TEST_F(ClientTest, RenewTokenStoresTheNewTokenEvenWhenEmpty) {
  server.replyOnce("POST", "/api/v1/agents/renew", Reply::json(200, R"({"token":"renewed"})"));
  // Once-only answers are used up in the order they were queued, so the first renewal gets
  // "renewed" and the second gets an object with no token.
  server.replyOnce("POST", "/api/v1/agents/renew", Reply::json(200, R"({})"));
  ASSERT_TRUE(client.renewToken(kAgent, "refresh-1").has_value());
  EXPECT_EQ(client.getToken(), "renewed");
  const auto req = server.lastRequest();
  EXPECT_EQ(req.body,
            R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","refresh_token":"refresh-1"})");
  // This client holds "secret-token", yet renewal does not send it; the refresh token in the body
  // is the credential here.
  EXPECT_FALSE(req.headers.contains("Authorization"));

  ASSERT_TRUE(client.renewToken(kAgent, "refresh-1").has_value());
  // A missing "token" reads as the empty string and replaces "renewed"; the renewal still counts
  // as a success, so callers cannot take success to mean a usable token.
  EXPECT_EQ(client.getToken(), "");
}

// The server's answers are bounded for what they hold: an answer up to the
// limit is read, one beyond it ends the request before it is read.
TEST_F(ClientTest, AnswersBeyondTheServerLimitFail) {
  const std::string head = R"({"commands":[{"id":"c1","type":"collect_specs"}],"pad":")";
  // Pads the answer to the exact limit: the head is 56 bytes and the closing quote and brace take
  // 2, so a limit of 4194304 leaves 4194246 bytes of filler. The assertion below guards this sum
  // if the head is edited.
  const std::string fits =
      head + std::string(model::answer_limits::kServerApi - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), model::answer_limits::kServerApi);
  server.replyOnce("GET", kAgentPath + "/commands", Reply::json(200, fits));
  // One space after the closing brace takes the answer a single byte over. Text after the JSON
  // value is otherwise tolerated, as EmptyOrNullCommandListsAreEmpty shows, so only the size can
  // make this request fail.
  server.replyOnce("GET", kAgentPath + "/commands", Reply::json(200, fits + " "));

  const auto read = client.getCommands(kAgent, std::nullopt);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->size(), 1u);

  const auto cut = client.getCommands(kAgent, std::nullopt);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message, "Get \"" + server.url() + kAgentPath +
                                     "/commands\": response body larger than 4194304 bytes");
}

TEST_F(ClientTest, CheckInWithoutMetricsSendsNoBody) {
  server.reply("GET", kAgentPath + "/commands", Reply::json(200, R"({"commands":[]})"));
  const auto commands = client.getCommands(kAgent, std::nullopt);
  ASSERT_TRUE(commands.has_value()) << commands.error().message;
  EXPECT_TRUE(commands->empty());
  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.body, "");
  // The content headers depend on there being a body, not on the method: the same GET with metrics
  // does carry a Content-Type.
  EXPECT_FALSE(req.headers.contains("Content-Type"));
  EXPECT_FALSE(req.headers.contains("Content-Length"));
  EXPECT_EQ(req.header("Authorization"), "Bearer secret-token");
}

TEST_F(ClientTest, CheckInWithMetricsSendsThemAsTheBodyOfAGet) {
  server.reply("GET", kAgentPath + "/commands",
               Reply::json(200, R"({"commands":[{"id":"c1","type":"scan_updates","params":{}},)"
                                R"({"id":"c2","type":"install_updates",)"
                                R"("params":{"package_type":"apt"}}]})"));
  const model::SystemMetrics metrics{.cpuPercent = 0,
                                     .memoryPercent = 51.25,
                                     .memoryTotalGb = 15.5,
                                     .diskPercent = 40,
                                     .uptime = "up 2 days",
                                     .version = "0.1.14"};
  const auto commands = client.getCommands(kAgent, metrics);
  ASSERT_TRUE(commands.has_value()) << commands.error().message;
  ASSERT_EQ(commands->size(), 2u);
  EXPECT_EQ((*commands)[0].id, "c1");
  EXPECT_EQ((*commands)[1].type, "install_updates");
  EXPECT_EQ((*commands)[1].params->members()->at("package_type"), "apt");

  const auto req = server.lastRequest();
  EXPECT_EQ(req.method, "GET");
  // cpuPercent was set to 0 and is absent from the body: a zero metric is left out, so the server
  // cannot tell a measured zero from one that was not taken.
  EXPECT_EQ(req.body, R"({"memory_percent":51.25,"memory_total_gb":15.5,"disk_percent":40,)"
                      R"("uptime":"up 2 days","version":"0.1.14"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST_F(ClientTest, EmptyOrNullCommandListsAreEmpty) {
  // The three bodies cover a null list, a missing one, and an empty one followed by text that is
  // not JSON, which the reader ignores once the first value is complete.
  for (const char* body : {R"({"commands":null})", "{}", R"({"commands":[]} trailing)"}) {
    server.replyOnce("GET", kAgentPath + "/commands", Reply::json(200, body));
    const auto commands = client.getCommands(kAgent, std::nullopt);
    ASSERT_TRUE(commands.has_value()) << body << ": " << commands.error().message;
    EXPECT_TRUE(commands->empty()) << body;
  }
}

TEST_F(ClientTest, RapidPollingBlockIsTakenOnlyWhenItsTimeParses) {
  const std::string path = kAgentPath + "/commands";
  server.replyOnce(
      "GET", path,
      Reply::json(200, R"({"rapid_polling":{"enabled":true,"until":"2030-01-02T03:04:05Z"}})"));
  ASSERT_TRUE(client.getCommands(kAgent, std::nullopt).has_value());
  EXPECT_TRUE(client.rapidPollingEnabled());
  EXPECT_EQ(formatRfc3339Nano(client.rapidPollingUntil()).value(), "2030-01-02T03:04:05Z");

  // An empty time, a word, and a date with a space where RFC 3339 as read here wants a "T". None
  // of them parses.
  for (const char* until : {"", "soon", "2030-01-02 03:04:05"}) {
    server.replyOnce(
        "GET", path,
        Reply::json(200,
                    fmt::format(R"({{"rapid_polling":{{"enabled":false,"until":"{}"}}}})", until)));
    ASSERT_TRUE(client.getCommands(kAgent, std::nullopt).has_value()) << until;
    // The answer said "enabled":false, yet the flag stays true: a block whose time does not parse
    // is dropped whole, flag included, while the call itself still succeeds.
    EXPECT_TRUE(client.rapidPollingEnabled()) << until;
    EXPECT_EQ(formatRfc3339Nano(client.rapidPollingUntil()).value(), "2030-01-02T03:04:05Z");
  }
}

TEST_F(ClientTest, ReportsPostTheirRecordsToTheirEndpoints) {
  for (const char* endpoint : {"updates", "logs", "dependencies", "system-info"}) {
    server.reply("POST", kAgentPath + "/" + endpoint, Reply::code(200));
  }
  ASSERT_TRUE(client.reportUpdates(kAgent, {.commandId = "c1"}).has_value());
  // An unset time is written as year 1 and an unset list as null, not as a missing key or an empty
  // array.
  EXPECT_EQ(server.lastRequest().body,
            R"({"command_id":"c1","timestamp":"0001-01-01T00:00:00Z","updates":null})");
  ASSERT_TRUE(
      client
          .reportLog(
              kAgent,
              {.commandId = "c2", .action = "scan_updates", .result = "success", .exitCode = 0})
          .has_value());
  // Log fields left at their defaults are still written, so an exit code of 0 reaches the server,
  // unlike a zero metric at check-in.
  EXPECT_EQ(server.lastRequest().body,
            R"({"command_id":"c2","action":"scan_updates","result":"success","stdout":"",)"
            R"("stderr":"","exit_code":0,"duration_seconds":0})");
  ASSERT_TRUE(client.reportDependencies(kAgent, {.packageName = "bar"}).has_value());
  EXPECT_EQ(server.lastRequest().body,
            R"({"package_name":"bar","package_type":"","dependencies":null,"update_id":""})");
  ASSERT_TRUE(client.reportSystemInfo(kAgent, {.cpuCores = 4}).has_value());
  // Apart from the timestamp, system info fields that were not set are left out of the body.
  EXPECT_EQ(server.lastRequest().body, R"({"timestamp":"0001-01-01T00:00:00Z","cpu_cores":4})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Listed in the order of the four calls above, since requests() is compared with it by index; a
  // report added or moved there needs the same change here.
  const char* paths[] = {"/updates", "/logs", "/dependencies", "/system-info"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, kAgentPath + paths[i]);
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
  }
}

// The error of a failed call; nullopt when it succeeded.
template <class R>
std::optional<Error> errorOf(const R& result) {
  // The client's calls succeed with different types. Reducing each result to its error lets them
  // share the one std::function signature in the table below.
  if (result.has_value()) return std::nullopt;
  return result.error();
}

TEST_F(ClientTest, RefusedStatusGivesPrefixStatusTextAndBody) {
  // The texts pin the exact format: the server's body is appended untouched, trailing newline
  // included, and an empty body leaves the " - " at the end. The 201 and 204 rows show that a
  // status in the 2xx range is not enough for a report to succeed.
  const struct {
    int status;
    std::string body;
    std::function<std::optional<Error>(Client&)> call;
    std::string error;
  } cases[] = {
      {401, "token expired", [](Client& c) { return errorOf(c.getCommands(kAgent, std::nullopt)); },
       "failed to get commands: 401 Unauthorized - token expired"},
      {500, "", [](Client& c) { return errorOf(c.reportLog(kAgent, {})); },
       "failed to report log: 500 Internal Server Error - "},
      {404, "{\"error\":\"nope\"}\n",
       [](Client& c) { return errorOf(c.reportUpdates(kAgent, {})); },
       "failed to report updates: 404 Not Found - {\"error\":\"nope\"}\n"},
      {201, "", [](Client& c) { return errorOf(c.reportSystemInfo(kAgent, {})); },
       "failed to report system info: 201 Created - "},
      {204, "", [](Client& c) { return errorOf(c.reportSystemInfo(kAgent, {})); },
       "failed to report system info: 204 No Content - "},
      {403, "no", [](Client& c) { return errorOf(c.reportDependencies(kAgent, {})); },
       "failed to report dependencies: 403 Forbidden - no"},
      {400, "bad", [](Client& c) { return errorOf(c.registerAgent({})); },
       "registration failed: 400 Bad Request - bad"},
      {401, "refresh expired", [](Client& c) { return errorOf(c.renewToken(kAgent, "r")); },
       "token renewal failed: 401 Unauthorized - refresh expired"},
  };
  for (const auto& c : cases) {
    // The fallback holds c by reference and is replaced on each turn, so it answers with the
    // status and body of the case being run, whatever path the call uses.
    server.setFallback([&](const auto&) { return Reply::code(c.status, c.body); });
    const std::optional<Error> error = c.call(client);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(*error, (Error{c.error, ErrorKind::refusedByServer, 0, c.status}));
    // One client runs through all the cases, so a token changed by a failed registration or
    // renewal would show here and in the turns after it.
    EXPECT_EQ(client.getToken(), "secret-token") << "a failed call left the client changed";
  }
}

TEST_F(ClientTest, SystemInfoReportAcceptsNotFound) {
  // Only this report treats 404 as success; the same status fails reportUpdates in the table
  // above.
  server.reply("POST", kAgentPath + "/system-info", Reply::code(404, "no such endpoint"));
  EXPECT_TRUE(client.reportSystemInfo(kAgent, {}).has_value());
}

TEST_F(ClientTest, UndecodableAnswersFail) {
  server.replyOnce("POST", "/api/v1/agents/register", Reply::json(200, ""));
  const auto empty = client.registerAgent({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message.find("parse error"), std::string::npos) << empty.error().message;
  EXPECT_EQ(empty.error().kind, ErrorKind::invalidInput);

  // The id is not a UUID but the token is well formed. The token check further down shows that a
  // registration which fails on its id does not store the token that came with it.
  server.replyOnce("POST", "/api/v1/agents/register",
                   Reply::json(200, R"({"agent_id":"agent-7","token":"t"})"));
  const auto badId = client.registerAgent({});
  ASSERT_FALSE(badId.has_value());
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(badId.error().message.rfind("cannot read \"agent_id\"", 0), 0u)
      << badId.error().message;
  EXPECT_EQ(badId.error().kind, ErrorKind::invalidInput);
  EXPECT_EQ(client.getToken(), "secret-token");

  // A null or missing list counts as empty, but a value of another kind is an error and not an
  // empty list.
  server.replyOnce("GET", kAgentPath + "/commands", Reply::json(200, R"({"commands":{}})"));
  const auto wrongKind = client.getCommands(kAgent, std::nullopt);
  ASSERT_FALSE(wrongKind.has_value());
  EXPECT_EQ(wrongKind.error(),
            (Error{R"(cannot read "commands": expected an array, found an object)",
                   ErrorKind::invalidInput}));
}

TEST_F(ClientTest, NonFiniteMetricFailsBeforeAnythingIsSent) {
  const auto result =
      client.getCommands(kAgent, model::SystemMetrics{.memoryPercent = std::nan("")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "json: unsupported value: NaN");
  // JSON has no way to write NaN, so the body cannot be built; the count of zero shows that this
  // happens before a request goes out.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ClientTest, TransportFailuresAreReturned) {
  // A client of its own with a 300 ms limit against an answer held back for 3000 ms: the margin
  // keeps the outcome clear on a slow machine without waiting for the fixture's 2000 ms.
  Client slow(server.url(), "t", milliseconds(300));
  server.reply("POST", kAgentPath + "/logs", Reply::code(200).after(milliseconds(3000)));
  const auto timedOut = slow.reportLog(kAgent, {});
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_EQ(timedOut.error().message.rfind("Post \"" + server.url() + kAgentPath + "/logs\": ", 0),
            0u)
      << timedOut.error().message;
  EXPECT_EQ(timedOut.error().kind, ErrorKind::timedOut);

  server.reply("POST", kAgentPath + "/updates", Reply::dropped());
  EXPECT_FALSE(client.reportUpdates(kAgent, {}).has_value());

  // Port 1 is below 1024, so checkLoopbackServer returns without looking up an owner, and the
  // error comes from the connection attempt itself.
  Client nowhere("http://127.0.0.1:1", "t", milliseconds(2000));
  const auto refused = nowhere.reportLog(kAgent, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("127.0.0.1:1"), std::string::npos);
  EXPECT_EQ(refused.error().kind, ErrorKind::unreachable);
  // Error messages may end up in logs, so the Authorization value must not appear in them.
  EXPECT_EQ(refused.error().message.find("Bearer"), std::string::npos);
}

// The loop paces itself by the answer to its last request: the status (none
// when no answer came) and what a Retry-After asked for.
TEST_F(ClientTest, TheLastAnswerIsKeptForThePacing) {
  const std::string commands = kAgentPath + "/commands";
  server.replyOnce("GET", commands, Reply::code(429).header("Retry-After", "3600"));
  // The wait is the difference between the answer's own two dates, 08:02:00 less 08:00:00, which
  // gives 120 seconds. Both lie in 1994, so measuring against the local clock could not give that
  // result.
  server.replyOnce("GET", commands,
                   Reply::code(503, "down")
                       .header("Date", "Sun, 06 Nov 1994 08:00:00 GMT")
                       .header("Retry-After", "Sun, 06 Nov 1994 08:02:00 GMT")
                       // libcurl sends a request again when a kept-alive connection closes
                       // unanswered, so the dropped answer comes on a connection of its own.
                       .header("Connection", "close"));
  server.replyOnce("GET", commands, Reply::dropped());
  // This standing answer is reached only once the three once-only answers are used up, which makes
  // it the fourth.
  server.reply("GET", commands, Reply::json(200, R"({"commands":[]})"));

  const ServerAnswer expected[] = {
      {.status = 429, .retryAfter = std::chrono::seconds(3600)},
      {.status = 503, .retryAfter = std::chrono::seconds(120)},
      {.status = 0},
      {.status = 200},
  };
  for (const ServerAnswer& answer : expected) {
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(client.getCommands(kAgent, std::nullopt).has_value(), answer.status == 200);
    // Compared whole and after each call: the dropped request must reset the status to 0 and clear
    // the 120 seconds of the answer before it.
    EXPECT_EQ(client.lastAnswer(), answer);
  }
}

TEST_F(ClientTest, PathsAreAppendedVerbatim) {
  // The base URL is joined to the path without tidying, so a trailing slash gives a double one in
  // the target.
  Client slash(server.url() + "/", "t");
  server.setFallback([](const auto&) { return Reply::code(200); });
  ASSERT_TRUE(slash.reportLog(kAgent, {}).has_value());
  EXPECT_EQ(server.lastRequest().target,
            "//api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8/logs");

  Client prefixed(server.url() + "/halvane", "");
  ASSERT_TRUE(prefixed.reportLog(kAgent, {}).has_value());
  EXPECT_EQ(server.lastRequest().target, "/halvane" + kAgentPath + "/logs");
  // An empty token still sends the scheme and its space.
  EXPECT_NE(server.lastRequest().raw.find("\r\nAuthorization: Bearer \r\n"), std::string::npos)
      << server.lastRequest().raw;
}

TEST_F(ClientTest, OneConnectionServesConsecutiveRequests) {
  // An empty object suits both calls: it reads as no commands for the check-in, and the report
  // succeeds on the 200.
  server.setFallback([](const auto&) { return Reply::json(200, "{}"); });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.getCommands(kAgent, std::nullopt).has_value());
    ASSERT_TRUE(client.reportLog(kAgent, {}).has_value());
  }
  // Ten requests, alternating GET and POST, share one connection, so the handle must be kept
  // between calls of different kinds.
  EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace halvane::client

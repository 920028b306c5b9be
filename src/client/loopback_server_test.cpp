#include "client/loopback_server.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "client/client.h"
#include "support/test_server.h"

namespace halvane::client {
namespace {

using halvane::testing::Reply;
using halvane::testing::TestServer;
using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;
constexpr uid_t kAgentUser = 1000;
const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();

TcpListener listener(std::string_view address, int port, uid_t owner, bool ipv6Socket = false) {
  TcpListener l{.port = port, .owner = owner, .ipv6Socket = ipv6Socket};
  EXPECT_TRUE(parseIpAddress(address, l.address)) << address;
  return l;
}

TEST(LoopbackServer, OnlyRootOrTheAgentsUserMayHoldAPlainLocalServersPort) {
  const std::string squatted =
      "refused: the listener on 127.0.0.1:8080 belongs to uid 65534 (nobody), not to root or to "
      "the agent's user";
  const struct {
    std::string url;
    std::vector<TcpListener> listeners;
    std::string error;  // empty: admitted
  } cases[] = {
      {"http://localhost:8080", {listener("127.0.0.1", 8080, 0)}, ""},
      {"http://localhost:8080", {listener("127.0.0.1", 8080, kAgentUser)}, ""},
      {"http://localhost:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"http://127.0.0.1:8080/api", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"http://127.1:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"http://0.0.0.0:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"HTTP://LOCALHOST.:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"http://agent.localhost:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      {"http://admin:pw@localhost:8080", {listener("127.0.0.1", 8080, kNobody)}, squatted},
      // "localhost" may be reached over either address.
      {"http://localhost:8080",
       {listener("127.0.0.1", 8080, 0), listener("::1", 8080, 4242, true)},
       "refused: the listener on [::1]:8080 belongs to uid 4242, not to root or to the agent's "
       "user"},
      {"http://[::1]:9000",
       {listener("::", 9000, kNobody, true)},
       "refused: the listener on [::]:9000 belongs to uid 65534 (nobody), not to root or to the "
       "agent's user"},
      {"http://127.0.0.2:8080",
       {listener("0.0.0.0", 8080, kNobody)},
       "refused: the listener on 0.0.0.0:8080 belongs to uid 65534 (nobody), not to root or to "
       "the agent's user"},
      // The listener of another address or port is not the server's.
      {"http://127.0.0.1:8080",
       {listener("127.0.0.1", 8080, 0), listener("0.0.0.0", 8080, kNobody),
        listener("127.0.0.1", 8081, kNobody)},
       ""},
      // Nothing listens: the connection will be refused.
      {"http://localhost:8080", {}, ""},
      // Only plain HTTP to this host on a port any user may take.
      {"https://localhost:8443", {listener("127.0.0.1", 8443, kNobody)}, ""},
      {"http://localhost:80", {listener("127.0.0.1", 80, kNobody)}, ""},
      {"http://localhost", {listener("127.0.0.1", 80, kNobody)}, ""},
      {"http://192.0.2.7:8080", {listener("0.0.0.0", 8080, kNobody)}, ""},
      {"http://updates.example:8080", {listener("0.0.0.0", 8080, kNobody)}, ""},
      {"not a url", {listener("0.0.0.0", 8080, kNobody)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Status admitted = checkLoopbackServer(c.url, c.listeners, kAgentUser);
    EXPECT_EQ(admitted ? std::string() : admitted.error().message, c.error);
  }
}

// The target of the last URL is kept: each URL, asked in turn, still gets
// its own answer, and the listeners are asked anew every time.
TEST(LoopbackServer, EachUrlAskedInTurnGetsItsOwnAnswer) {
  const std::vector<TcpListener> squatted = {listener("0.0.0.0", 8080, kNobody)};
  const std::vector<TcpListener> rootsOwn = {listener("0.0.0.0", 8080, 0)};
  const struct {
    std::string url;
    const std::vector<TcpListener>& listeners;
    bool admitted;
  } steps[] = {
      {"http://127.0.0.1:8080", squatted, false}, {"http://127.0.0.1:8080", squatted, false},
      {"http://192.0.2.7:8080", squatted, true},  {"http://127.0.0.1:8080", squatted, false},
      {"http://127.0.0.1:8080", rootsOwn, true},  {"http://127.0.0.1:8081", squatted, true},
      {"http://127.0.0.1:8080", squatted, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(checkLoopbackServer(step.url, step.listeners, kAgentUser).has_value(), step.admitted)
        << step.url;
  }
}

// When no lookup finds a listener, the whole table is read to tell "nothing
// listens" from "the kernel cannot look": a port just closed is admitted (the
// connection will be refused), from either name of this host.
TEST(LoopbackServer, APortNobodyListensOnIsAdmitted) {
  std::string port;
  {
    TestServer gone;
    port = std::to_string(gone.port());
  }
  for (const std::string host : {"127.0.0.1", "localhost", "[::1]"}) {
    const Status admitted = checkLoopbackServer("http://" + host + ":" + port);
    EXPECT_TRUE(admitted) << host << ": " << admitted.error().message;
  }
}

class SquattedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
    squatter_.emplace(TestServer::OwnedBy{kNobody});
    // What the squatter would hand out.
    squatter_->reply("GET", "/api/v1/agents/" + kAgent.toString() + "/commands",
                     Reply::json(200, R"({"commands":[{"id":"c","type":"install_updates"}]})"));
    squatter_->reply("POST", "/api/v1/agents/register",
                     Reply::json(200, R"({"agent_id":")" + kAgent.toString() +
                                          R"(","token":"t","refresh_token":"r"})"));
  }

  std::optional<TestServer> squatter_;
};

// Another user's program on the port of a plain local server neither hears
// the token nor gives a command, at check-in, registration or in a report.
TEST_F(SquattedServer, IsRefusedBeforeItHearsAWord) {
  const std::string where = "127.0.0.1:" + std::to_string(squatter_->port());
  const std::string refused = "refused: the listener on " + where +
                              " belongs to uid 65534 (nobody), not to root or to the agent's user";
  Client client(squatter_->url(), "secret-token");

  const auto commands = client.getCommands(kAgent, std::nullopt);
  ASSERT_FALSE(commands);
  EXPECT_EQ(commands.error().message, "Get \"" + squatter_->url() + "/api/v1/agents/" +
                                          kAgent.toString() + "/commands\": " + refused);
  const auto registered = Client(squatter_->url(), "").registerAgent({});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message,
            "Post \"" + squatter_->url() + "/api/v1/agents/register\": " + refused);
  EXPECT_THAT(client.reportLog(kAgent, {}).error().message, HasSubstr(refused));
  EXPECT_THAT(client.renewToken(kAgent, "refresh").error().message, HasSubstr(refused));
  EXPECT_EQ(squatter_->connectionCount(), 0);
}

// The kernel tells the squatter from the agent's own user, and
// a server of root's is spoken to.
TEST_F(SquattedServer, TheOwnerComesFromTheKernelsTables) {
  EXPECT_TRUE(checkLoopbackServer(squatter_->url(), tcpListeners().value(), kNobody));
  EXPECT_FALSE(checkLoopbackServer(squatter_->url(), tcpListeners().value(), kAgentUser));
  // The kernel's own lookup finds the squatter under either name of this host.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const Status admitted = checkLoopbackServer(squatter_->url(host));
    ASSERT_FALSE(admitted) << host;
    EXPECT_THAT(admitted.error().message, HasSubstr("belongs to uid 65534 (nobody)")) << host;
  }

  TestServer rootsOwn;
  rootsOwn.reply("GET", "/api/v1/agents/" + kAgent.toString() + "/commands",
                 Reply::json(200, R"({"commands":[]})"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Client client(rootsOwn.url(host), "secret-token");
    const auto commands = client.getCommands(kAgent, std::nullopt);
    EXPECT_TRUE(commands) << commands.error().message;
  }
}

}  // namespace
}  // namespace halvane::client

// The built agent's service loop against a server that sheds load: it waits
// as long as a Retry-After asks, backs off further with every refusal in a
// row, and returns to its interval once a check-in goes through.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using testing::AgentSandbox;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kCommands = kAgentPath + "/commands";
// Sleeps of 60 s take 60 ms.
constexpr int kSleepDivisor = 1000;

class CheckInBackoff : public ::testing::Test {
 protected:
  CheckInBackoff() {
    server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
    box.shortenSleeps(kSleepDivisor);
    box.writeEtcFile("ostrelle/config.json",
                     R"({"server_url":")" + server.url() +
                         R"(","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"t",)"
                         R"("refresh_token":"r","check_in_interval":60})");
  }

  // Runs the agent until it has run the command of the check-in that went
  // through, and returns its log.
  std::string runUntilTheCommand() {
    auto agent = box.start({});
    EXPECT_TRUE(agent.waitForErr("Spec collection not yet implemented", 60s)) << agent.err();
    const AgentSandbox::Outcome outcome = agent.stop();
    EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n"))
        << "the agent ended by itself\n"
        << outcome.err;
    return outcome.err;
  }

  // The times between one check-in and the next, in order.
  std::vector<milliseconds> gaps() const {
    std::vector<RecordedRequest> checkIns;
    for (const RecordedRequest& request : server.requests()) {
      if (request.path == kCommands) checkIns.push_back(request);
    }
    std::vector<milliseconds> out;
    for (size_t i = 1; i < checkIns.size(); ++i)
      out.push_back(
          duration_cast<milliseconds>(checkIns[i].receivedAt - checkIns[i - 1].receivedAt));
    return out;
  }

  TestServer server;
  AgentSandbox box;
};

TEST_F(CheckInBackoff, ARetryAfterIsWaitedOut) {
  server.replyOnce("GET", kCommands, Reply::code(429).header("Retry-After", "3600"));
  server.reply("GET", kCommands,
               Reply::json(200, R"({"commands":[{"id":"c","type":"collect_specs"}]})"));

  const std::string log = runUntilTheCommand();

  EXPECT_NE(log.find(" Check-in unsuccessful: failed to get commands: 429 Too Many Requests - \n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ⏳ The server answered 429 and asked to retry after 3600s: next check-in "
                     "in 3600s\n"),
            std::string::npos)
      << log;
  const std::vector<milliseconds> between = gaps();
  ASSERT_GE(between.size(), 1u);
  // An hour, shortened; the interval alone would have been 60 ms.
  EXPECT_GE(between[0], 3600ms) << log;
  EXPECT_LT(between[0], 3600ms + 2s) << log;
}

// Tokens that ran out while the renewal endpoint sheds load: the renewal's
// Retry-After is waited out like a check-in's, and nobody is told to register
// again.
TEST_F(CheckInBackoff, ARenewalsRetryAfterIsWaitedOut) {
  const std::string renew = "/api/v1/agents/renew";
  server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.replyOnce("POST", renew, Reply::code(503, "busy").header("Retry-After", "3600"));
  server.replyOnce("POST", renew, Reply::json(200, R"({"token":"t2"})"));
  server.reply("GET", kCommands,
               Reply::json(200, R"({"commands":[{"id":"c","type":"collect_specs"}]})"));

  const std::string log = runUntilTheCommand();

  EXPECT_NE(log.find(" ⏳ token renewal failed: 503 (retry after 3600s); next attempt in 3600s\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("re-regist"), std::string::npos) << log;
  std::vector<RecordedRequest> renewals;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == renew) renewals.push_back(request);
  }
  ASSERT_EQ(renewals.size(), 2u) << log;
  const auto between = duration_cast<milliseconds>(renewals[1].receivedAt - renewals[0].receivedAt);
  // An hour, shortened; the interval alone would have been 60 ms.
  EXPECT_GE(between, 3600ms) << log;
  EXPECT_LT(between, 3600ms + 2s) << log;
}

TEST_F(CheckInBackoff, RepeatedRefusalsWaitLongerUntilACheckInGoesThrough) {
  constexpr int kRefusals = 5;
  for (int i = 0; i < kRefusals; ++i)
    server.replyOnce("GET", kCommands, Reply::code(503, "overloaded"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"c","type":"collect_specs"}]})"));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));

  auto agent = box.start({});
  ASSERT_TRUE(agent.waitForErr("Spec collection not yet implemented", 60s)) << agent.err();
  // One more check-in, at the interval again.
  ASSERT_TRUE(server.waitForRequests(server.requestCount() + 1, 10s));
  std::this_thread::sleep_for(200ms);
  const AgentSandbox::Outcome outcome = agent.stop();
  const std::string& log = outcome.err;

  // Each refusal in a row widens the window the wait is drawn from: between
  // the interval and twice the last window's top.
  const RE2 logged(R"( ⏳ (\d+) failed check-ins? in a row: next check-in in (\d+)s\n)");
  re2::StringPiece rest(log);
  std::vector<int> waits;
  int count = 0;
  int wait = 0;
  while (RE2::FindAndConsume(&rest, logged, &count, &wait)) {
    EXPECT_EQ(count, static_cast<int>(waits.size()) + 1) << log;
    waits.push_back(wait);
  }
  ASSERT_EQ(waits.size(), static_cast<size_t>(kRefusals)) << log;
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], 60) << i;
    EXPECT_LE(waits[i], 60 << (i + 1)) << i;
  }

  // The agent waited what it logged, and the interval once through.
  const std::vector<milliseconds> between = gaps();
  ASSERT_GE(between.size(), static_cast<size_t>(kRefusals + 1)) << log;
  for (int i = 0; i < kRefusals; ++i) {
    EXPECT_GE(between[i], milliseconds(waits[i])) << i << "\n" << log;
    EXPECT_LT(between[i], milliseconds(waits[i]) + 2s) << i << "\n" << log;
  }
  EXPECT_LT(between[kRefusals], 60ms + 1s);
  EXPECT_EQ(log.find(" ⏳ ", log.find("Spec collection not yet implemented")), std::string::npos)
      << "still backing off after the success\n"
      << log;
}

}  // namespace
}  // namespace halvane

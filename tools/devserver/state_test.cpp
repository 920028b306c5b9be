#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "devserver/test_fixture.h"
#include "platform/os/file.h"

namespace halvane::devserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using StateFileTest = DevServerFixture;

TEST_F(StateFileTest, StateSurvivesARestart) {
  Agent agent = registerAgent();
  model::Command delivered = queue(agent, "scan_updates");
  ASSERT_TRUE(checkIn(agent, model::SystemMetrics{.cpuPercent = 3}));
  model::Command pending = queue(agent, "install_updates", {"package_type=apt"});
  ASSERT_EQ(send("POST", "/api/v1/agents/" + agent.id + "/logs", agent.token,
                 *json::encode(model::LogReport{.commandId = delivered.id, .result = "success"}))
                ->status,
            200);
  const std::string admin = adminToken();

  restart();

  EXPECT_EQ(adminToken(), admin);
  AgentState stored = show(agent);
  ASSERT_EQ(stored.logReports.size(), 1u);
  EXPECT_EQ(stored.logReports[0].report.commandId, delivered.id);
  ASSERT_TRUE(stored.lastMetrics);
  EXPECT_EQ(stored.lastMetrics->cpuPercent, 3);
  // The tokens still work, and only the command not yet delivered comes.
  auto answer = checkIn(agent);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(answer->commands->size(), 1u);
  EXPECT_EQ(answer->commands->at(0).id, pending.id);
  EXPECT_EQ(answer->commands->at(0).params->members()->at("package_type"), "apt");
}

TEST_F(StateFileTest, StateFileIsReadableByItsOwnerOnly) {
  registerAgent();
  struct stat st {};
  ASSERT_EQ(::stat(statePath_.c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StateFileTest, DamagedStateFileStopsTheStartAndIsKept) {
  stop();
  // The JSON breaks off inside an object, so decoding must fail.
  const std::string damaged = R"({"agents":{"x":)";
  std::ofstream(statePath_) << damaged;
  auto server = DevServer::open(ServerOptions{.port = 0, .store = {.statePath = statePath_}});
  ASSERT_FALSE(server);
  EXPECT_THAT(server.error().message, HasSubstr(statePath_));
  auto content = readFileIfExists(statePath_);
  ASSERT_TRUE(content && *content);
  // Comparing the bytes shows that the failed open did not replace the file with a fresh state.
  EXPECT_EQ(**content, damaged);
}

TEST_F(StateFileTest, AgentStoredUnderAnotherKeyIsRefused) {
  Agent agent = registerAgent();
  stop();
  auto state = loadState(statePath_);
  ASSERT_TRUE(state);
  // Extracting the node allows its key to be changed while the AgentState inside keeps its own
  // agentId, which produces the mismatch loadState looks for.
  auto node = state->agents.extract(agent.id);
  node.key() = "11111111-2222-4333-8444-555555555555";
  state->agents.insert(std::move(node));
  ASSERT_TRUE(saveState(statePath_, *state));
  auto reloaded = loadState(statePath_);
  ASSERT_FALSE(reloaded);
  EXPECT_THAT(reloaded.error().message, HasSubstr("is stored under the key"));
}

TEST_F(StateFileTest, ChangeThatCannotBeSavedIsNotMade) {
  Agent agent = registerAgent();
  model::Command command = queue(agent, "scan_updates");
  // Without its directory the state file cannot be written.
  const std::string moved = dir_ + ".away";
  ASSERT_EQ(::rename(dir_.c_str(), moved.c_str()), 0);
  auto refused = checkIn(agent);
  ASSERT_EQ(::rename(moved.c_str(), dir_.c_str()), 0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("500 cannot save state"));

  auto answer = checkIn(agent);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(answer->commands->size(), 1u) << "the command was not lost";
  EXPECT_EQ(answer->commands->at(0).id, command.id);
}

TEST(HistoryTest, KeepsTheNewestEntries) {
  std::vector<int> history;
  // With a length of 100 this appends 0 to 102; the entries 0, 1 and 2 are dropped, leaving 3 at
  // the front and 102 at the back.
  for (int i = 0; i < static_cast<int>(kHistoryLength) + 3; ++i)
    appendToHistory(history, i);
  ASSERT_EQ(history.size(), kHistoryLength);
  EXPECT_EQ(history.front(), 3);
  EXPECT_EQ(history.back(), static_cast<int>(kHistoryLength) + 2);
}

}  // namespace
}  // namespace halvane::devserver::testing

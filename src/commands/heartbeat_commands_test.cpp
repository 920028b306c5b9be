#include "commands/heartbeat_commands.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "reports/outbox.h"
#include "support/fixed_clock.h"
#include "support/journal_stream.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::commands {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::logLines;
using halvane::testing::Reply;
using halvane::testing::ScopedJournal;
using halvane::testing::TempDir;
using halvane::testing::TestServer;

const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(HeartbeatMinutes, ReadsAWholeNumberOfMinutes) {
  const struct {
    Params params;
    int64_t minutes;
  } cases[] = {
      {std::nullopt, 10},
      {json::Object{}, 10},
      {json::Object{{"duration_minutes", "30"}}, 10},
      {json::Object{{"duration_minutes", nullptr}}, 10},
      {json::Object{{"duration_minutes", 2.9}}, 2},
      {json::Object{{"duration_minutes", -1.5}}, -1},
      {json::Object{{"duration_minutes", 0.0}}, 0},
      {json::Object{{"duration_minutes", 45.0}}, 45},
      {json::Object{{"duration_minutes", 1e300}}, kMaxHeartbeatMinutes},
      {json::Object{{"duration_minutes", -1e300}}, -kMaxHeartbeatMinutes},
      {json::Object{{"duration_minutes", std::numeric_limits<double>::infinity()}},
       kMaxHeartbeatMinutes},
      {json::Object{{"duration_minutes", std::nan("")}}, 10},
      {json::Object{{"duration_minutes", 153722867.9}}, kMaxHeartbeatMinutes},
      {json::Object{{"duration_minutes", 153722868.0}}, kMaxHeartbeatMinutes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heartbeatMinutes(c.params), c.minutes)
        << (c.params ? json::Value(*c.params).dump() : "none");
  }
}

class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest() {
    cfg.agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
    cfg.token = "t";
    cfg.checkInInterval = 300;
    server.reply("POST", kAgentPath + "/logs", Reply::code(200));
    server.reply("GET", kAgentPath + "/commands",
                 Reply::json(200, R"({"commands":[{"id":"x","type":"install_updates"}]})"));
  }

  HeartbeatContext context() { return HeartbeatContext{configPath, clock, metrics}; }

  std::vector<testing::RecordedRequest> requests() const { return server.requests(); }

  TestServer server;
  client::Client apiClient{server.url(), "t"};
  reports::ReportSender reportSender{apiClient};
  config::Config cfg;
  TempDir dir;
  std::string configPath = dir.file("config.json");
  FixedClock clock{Timestamp::fromUnix(1740824130, 0, 0)};
  MetricsSource metrics = [] {
    return Result<system::LightweightMetrics>(
        system::LightweightMetrics{.memoryPercent = 10, .uptime = "up 1 minute"});
  };
  log::Capture logged;
};

TEST_F(HeartbeatTest, EnableSavesReportsAndChecksInAtOnce) {
  ASSERT_TRUE(handleEnableHeartbeat(apiClient, reportSender, cfg, "hb-1",
                                    json::Object{{"duration_minutes", 2.9}}, context())
                  .has_value());
  EXPECT_TRUE(cfg.rapidPollingEnabled);
  EXPECT_EQ(formatRfc3339Seconds(cfg.rapidPollingUntil), "2025-03-01T10:17:30Z");
  const config::Config saved = config::Config::load(configPath).value();
  EXPECT_TRUE(saved.rapidPollingEnabled);
  EXPECT_TRUE(saved.rapidPollingUntil.sameInstant(cfg.rapidPollingUntil));

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"command_id":"hb-1","action":"enable_heartbeat","result":"success",)"
                          R"("stdout":"Heartbeat enabled for 2 minutes","stderr":"","exit_code":0,)"
                          R"("duration_seconds":0})");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].body,
            R"({"memory_percent":10,"uptime":"up 1 minute","version":"0.1.14","metadata":)"
            R"({"rapid_polling_enabled":true,"rapid_polling_until":"2025-03-01T10:17:30Z"}})");
  EXPECT_EQ(logged.messages(),
            "[Heartbeat] Enabling rapid polling for 2 minutes (expires: 2025-03-01T10:17:30Z)\n"
            "[Heartbeat] Sending immediate check-in to update status\n"
            "[Heartbeat] Immediate check-in sent successfully\n"
            "[Heartbeat] Rapid polling enabled successfully\n");
}

TEST_F(HeartbeatTest, DisableClearsTheStateEvenWhenItWasOff) {
  ASSERT_TRUE(handleDisableHeartbeat(apiClient, reportSender, cfg, "hb-2", context()).has_value());
  EXPECT_FALSE(cfg.rapidPollingEnabled);
  EXPECT_TRUE(cfg.rapidPollingUntil.isZero());
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find(R"("action":"disable_heartbeat","result":"success",)"
                              R"("stdout":"Heartbeat disabled")"),
            std::string::npos);
  EXPECT_NE(
      sent[1].body.find(R"("metadata":{"rapid_polling_enabled":false,"rapid_polling_until":""})"),
      std::string::npos)
      << sent[1].body;
  EXPECT_FALSE(config::Config::load(configPath).value().rapidPollingEnabled);
  EXPECT_NE(logged.messages().find("[Heartbeat] Rapid polling disabled successfully\n"),
            std::string::npos);
}

TEST_F(HeartbeatTest, EveryFailureInsideIsLoggedAndPassedOver) {
  configPath = dir.file("missing-dir/config.json");  // cannot be written
  auto outbox = reports::Outbox::open(dir.file("outbox"), {server.url(), cfg.agentId}, clock);
  ASSERT_TRUE(outbox) << outbox.error().message;
  reportSender.keepIn(&*outbox);
  server.reply("POST", kAgentPath + "/logs", Reply::code(500, "x"));
  server.reply("GET", kAgentPath + "/commands", Reply::code(503, "y"));
  ASSERT_TRUE(handleEnableHeartbeat(apiClient, reportSender, cfg, "hb-3", std::nullopt, context())
                  .has_value());
  EXPECT_TRUE(cfg.rapidPollingEnabled) << "the new state stays in memory";
  const std::string log = logged.messages();
  EXPECT_NE(log.find("[Heartbeat] Enabling rapid polling for 10 minutes"), std::string::npos);
  EXPECT_NE(log.find("[Heartbeat] Warning: Failed to save config: failed to write config: "),
            std::string::npos)
      << log;
  // The handler's own line first, what the outbox did with the report next.
  EXPECT_NE(log.find("[Heartbeat] Failed to report heartbeat enable: failed to report log: 500 "
                     "Internal Server Error - x\n"
                     "📥 Kept the logs report of command hb-3 to send again from "
                     "2025-03-01T10:20:30Z (failed try 1 of 5)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Heartbeat] Failed to send immediate check-in: failed to get commands: 503 "
                     "Service Unavailable - y\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Heartbeat] Rapid polling enabled successfully\n"), std::string::npos);
  // The immediate check-in still carried the new state.
  EXPECT_NE(server.lastRequest().body.find(R"("rapid_polling_enabled":true)"), std::string::npos);
}

// In the journal: "[Heartbeat] " lines as errors, warnings and the rest.
TEST_F(HeartbeatTest, EachLineCarriesItsPriorityInTheJournal) {
  using ::testing::ElementsAre;
  using ::testing::StartsWith;
  const ScopedJournal journal;
  configPath = dir.file("missing-dir/config.json");
  server.reply("POST", kAgentPath + "/logs", Reply::code(500, "x"));
  server.reply("GET", kAgentPath + "/commands", Reply::code(503, "y"));
  ASSERT_TRUE(handleEnableHeartbeat(apiClient, reportSender, cfg, "hb-6", std::nullopt, context())
                  .has_value());
  metrics = [] { return Result<system::LightweightMetrics>(std::unexpected(Error{"no /proc"})); };
  ASSERT_TRUE(handleDisableHeartbeat(apiClient, reportSender, cfg, "hb-7", context()).has_value());
  EXPECT_THAT(logLines(logged.text()),
              ElementsAre(StartsWith("<6>[Heartbeat] Enabling rapid polling for 10 minutes"),
                          StartsWith("<4>[Heartbeat] Warning: Failed to save config: "),
                          StartsWith("<3>[Heartbeat] Failed to report heartbeat enable: "),
                          "<6>[Heartbeat] Sending immediate check-in to update status",
                          StartsWith("<3>[Heartbeat] Failed to send immediate check-in: "),
                          "<6>[Heartbeat] Rapid polling enabled successfully",
                          "<6>[Heartbeat] Disabling rapid polling",
                          StartsWith("<4>[Heartbeat] Warning: Failed to save config: "),
                          StartsWith("<3>[Heartbeat] Failed to report heartbeat disable: "),
                          "<6>[Heartbeat] Sending immediate check-in to update status",
                          "<3>[Heartbeat] Failed to get system metrics for immediate check-in: "
                          "no /proc",
                          "<6>[Heartbeat] Rapid polling disabled successfully"))
      << logged.text();
}

TEST_F(HeartbeatTest, WithoutMetricsThereIsNoImmediateCheckIn) {
  metrics = [] { return Result<system::LightweightMetrics>(std::unexpected(Error{"no /proc"})); };
  ASSERT_TRUE(handleDisableHeartbeat(apiClient, reportSender, cfg, "hb-4", context()).has_value());
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_NE(logged.messages().find(
                "[Heartbeat] Failed to get system metrics for immediate check-in: no /proc\n"),
            std::string::npos);
}

TEST_F(HeartbeatTest, ANonPositiveDurationEndsAtOnce) {
  ASSERT_TRUE(handleEnableHeartbeat(apiClient, reportSender, cfg, "hb-5",
                                    json::Object{{"duration_minutes", -3.0}}, context())
                  .has_value());
  EXPECT_TRUE(cfg.rapidPollingEnabled);
  EXPECT_TRUE(cfg.rapidPollingUntil.before(clock.now()));
  EXPECT_NE(requests()[0].body.find("Heartbeat enabled for -3 minutes"), std::string::npos);
}

}  // namespace
}  // namespace halvane::commands

#include "agent/registration.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/log.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "system/os_release.h"

namespace halvane::agent {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::Reply;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using Outcome = TokenRenewal::Outcome;

// The same identifier as in the text built by answer(); change both together, or the comparisons
// with cfg.agentId fail.
const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const char* kRegisterPath = "/api/v1/agents/register";
const char* kRenewPath = "/api/v1/agents/renew";

// `extra` is pasted in before the closing brace, so it must be empty or start with a comma, as in
// ,"config":{}.
std::string answer(const std::string& extra) {
  return R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"access-1",)"
         R"("refresh_token":"refresh-1")" +
         extra + "}";
}

system::SystemInfo sampleInventory() {
  system::SystemInfo info;
  info.Hostname = "web-01";
  info.OSType = "linux";
  info.OSVersion = "Debian GNU/Linux 12 (bookworm)";
  info.OSArchitecture = "amd64";
  info.IPAddress = "10.0.0.5";
  info.CPUInfo = {"Xeon", 4, 4};
  info.MemoryInfo = {8'192'000'000, 2'048'000'000, 6'144'000'000, 75};
  info.DiskInfo = {{"/dev", 12ull << 30, 12ull << 30, 0, 0, "devtmpfs"},
                   {"/", 20ull << 30, 15ull << 30, 5ull << 30, 25, "/dev/vda"}};
  info.RunningProcesses = 121;
  info.Uptime = "up 2 hours";
  info.Metadata = {{"collected_at", "2024-03-05T14:00:00+01:00"}};
  return info;
}

// Hands out the inventory with the version registration asked for.
InventorySource cannedInventory(system::SystemInfo info) {
  return [info](std::string_view agentVersion, const Clock&) -> Result<system::SystemInfo> {
    system::SystemInfo copy = info;
    copy.AgentVersion = std::string(agentVersion);
    return copy;
  };
}

class RegistrationTest : public ::testing::Test {
 protected:
  Status registerWith(config::Config& cfg, const InventorySource& inventory) {
    return registerAgent(cfg, server.url(), configPath, clock, inventory);
  }
  Status registerOnce(config::Config& cfg) {
    return registerWith(cfg, cannedInventory(sampleInventory()));
  }
  config::Config saved() const { return config::Config::Load(configPath).value(); }
  bool fileExists() const { return access(configPath.c_str(), F_OK) == 0; }

  TestServer server;
  TempDir dir;
  // Must stay below `dir`: members are initialised in the order of their declaration.
  std::string configPath = dir.file("config.json");
  // 2024-03-05T14:07:09+01:00
  FixedClock clock{Timestamp::fromUnix(1709644029, 250'000'000, 3600)};
};

TEST_F(RegistrationTest, SendsTheInventoryAndStoresTheAnswer) {
  server.reply("POST", kRegisterPath,
               Reply::json(200, answer(R"(,"config":{"check_in_interval":60})")));
  config::Config cfg{.ServerURL = "http://old.example",
                     .AgentID = Uuid::parse("11111111-2222-3333-4444-555555555555").value(),
                     .Token = "old",
                     .RefreshToken = "old-refresh",
                     .CheckInInterval = 5,
                     .RapidPollingEnabled = true,
                     .RapidPollingUntil = Timestamp::fromUnix(1709650000)};
  const config::Config before = cfg;

  ASSERT_TRUE(registerOnce(cfg).has_value());

  const auto request = server.lastRequest();
  EXPECT_EQ(
      request.body,
      R"J({"hostname":"web-01","os_type":"linux","os_version":"Debian GNU/Linux 12 (bookworm)",)J"
      R"("os_architecture":"amd64","agent_version":"0.1.14","metadata":{"cpu_cores":"4",)"
      R"("cpu_model":"Xeon","disk_mount":"/dev","disk_total":"12884901888","disk_used":"0",)"
      R"("installation_time":"2024-03-05T14:07:09+01:00","memory_total":"8192000000",)"
      R"("processes":"121","uptime":"up 2 hours"}})");
  EXPECT_FALSE(request.headers.contains("Authorization"));

  EXPECT_EQ(cfg.ServerURL, server.url());
  EXPECT_EQ(cfg.AgentID, kAgent);
  EXPECT_EQ(cfg.Token, "access-1");
  EXPECT_EQ(cfg.RefreshToken, "refresh-1");
  EXPECT_EQ(cfg.CheckInInterval, 60);
  EXPECT_EQ(cfg.RapidPollingEnabled, before.RapidPollingEnabled);
  EXPECT_EQ(cfg.RapidPollingUntil, before.RapidPollingUntil);

  const config::Config stored = saved();
  EXPECT_EQ(stored.ServerURL, cfg.ServerURL);
  EXPECT_EQ(stored.AgentID, cfg.AgentID);
  EXPECT_EQ(stored.Token, cfg.Token);
  EXPECT_EQ(stored.RefreshToken, cfg.RefreshToken);
  EXPECT_EQ(stored.CheckInInterval, 60);
  EXPECT_TRUE(stored.RapidPollingEnabled);
  EXPECT_TRUE(stored.RapidPollingUntil.sameInstant(before.RapidPollingUntil));
}

TEST_F(RegistrationTest, TheIntervalIsTheNumberWithoutItsFractionWithinAWeekElse300) {
  constexpr int64_t kWeek = 604800;
  const struct {
    const char* extra;
    int64_t interval;
  } cases[] = {
      {R"(,"config":{"check_in_interval":60.9})", 60},
      {R"(,"config":{"check_in_interval":600})", 600},
      {R"(,"config":{"check_in_interval":-60.9})", -60},
      {R"(,"config":{"check_in_interval":0})", 0},
      {R"(,"config":{"check_in_interval":-5})", -5},
      {R"(,"config":{"check_in_interval":6e2})", 600},
      {R"(,"config":{"check_in_interval":604800})", kWeek},
      {R"(,"config":{"check_in_interval":604801})", kWeek},
      {R"(,"config":{"check_in_interval":-604801})", -kWeek},
      {R"(,"config":{"check_in_interval":1e300})", kWeek},
      {R"(,"config":{"check_in_interval":-1e300})", -kWeek},
      {R"(,"config":{"check_in_interval":9223372036854775807})", kWeek},
      {R"(,"config":{"check_in_interval":18446744073709551615})", kWeek},
      {R"(,"config":{"check_in_interval":-9223372036854775808})", -kWeek},
      {R"(,"config":{"check_in_interval":"60"})", 300},
      {R"(,"config":{"check_in_interval":true})", 300},
      {R"(,"config":{"check_in_interval":[60]})", 300},
      {R"(,"config":{"check_in_interval":null})", 300},
      {R"(,"config":{"other":60})", 300},
      {R"(,"config":{})", 300},
      {R"(,"config":null)", 300},
      {"", 300},
  };
  for (const auto& c : cases) {
    server.replyOnce("POST", kRegisterPath, Reply::json(200, answer(c.extra)));
    config::Config cfg{.CheckInInterval = 42};
    ASSERT_TRUE(registerOnce(cfg).has_value()) << c.extra;
    EXPECT_EQ(cfg.CheckInInterval, c.interval) << c.extra;
    EXPECT_EQ(saved().CheckInInterval, c.interval) << c.extra;
  }
}

TEST_F(RegistrationTest, MetadataLeavesOutWhatTheInventoryLacks) {
  const Timestamp now = Timestamp::fromUnix(0, 0, -5 * 3600);
  EXPECT_EQ(
      registrationMetadata({}, now),
      (std::map<std::string, std::string>{{"installation_time", "1969-12-31T19:00:00-05:00"}}));

  system::SystemInfo negative;
  negative.CPUInfo.Cores = -1;
  negative.RunningProcesses = -3;
  EXPECT_EQ(registrationMetadata(negative, Timestamp::fromUnix(0)).size(), 1u);

  system::SystemInfo diskOnly;
  diskOnly.DiskInfo = {{"/", 0, 0, 0, 0, ""}};
  EXPECT_EQ(registrationMetadata(diskOnly, Timestamp::fromUnix(0)),
            (std::map<std::string, std::string>{{"disk_mount", "/"},
                                                {"disk_total", "0"},
                                                {"disk_used", "0"},
                                                {"installation_time", "1970-01-01T00:00:00Z"}}));
}

TEST_F(RegistrationTest, AFailedInventoryIsLoggedAndAMinimalOneSent) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  const InventorySource failing = [](std::string_view, const Clock&) -> Result<system::SystemInfo> {
    return fail("no inventory today");
  };
  log::Capture logged;
  config::Config cfg;
  ASSERT_TRUE(registerWith(cfg, failing).has_value());
  EXPECT_EQ(logged.messages(), "Warning: Failed to get detailed system info: no inventory today\n");

  char hostname[256] = {};
  ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
  const system::SystemIdentity identity = system::DetectSystem();
  const auto body = nlohmann::json::parse(server.lastRequest().body);
  EXPECT_EQ(body["hostname"], hostname);
  EXPECT_EQ(body["os_type"], identity.family);
  EXPECT_EQ(body["os_version"], identity.version);
  EXPECT_EQ(body["os_architecture"], identity.architecture);
  EXPECT_EQ(body["agent_version"], "0.1.14");
  EXPECT_EQ(body["metadata"], nlohmann::json({{"installation_time", "2024-03-05T14:07:09+01:00"}}));
  EXPECT_EQ(cfg.AgentID, kAgent);
}

TEST_F(RegistrationTest, ARefusedRegistrationChangesNothing) {
  const config::Config before{
      .ServerURL = "http://old.example", .Token = "old", .CheckInInterval = 7};
  const struct {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::code(500, "database down"),
       "registration failed: 500 Internal Server Error - database down"},
      {Reply::code(401, "no"), "registration failed: 401 Unauthorized - no"},
      {Reply::json(200, "not json"), ""},
  };
  for (const auto& c : cases) {
    server.replyOnce("POST", kRegisterPath, c.reply);
    config::Config cfg = before;
    const auto result = registerOnce(cfg);
    ASSERT_FALSE(result.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(cfg.ServerURL, before.ServerURL);
    EXPECT_EQ(cfg.Token, before.Token);
    EXPECT_EQ(cfg.CheckInInterval, before.CheckInInterval);
    EXPECT_FALSE(fileExists());
  }

  config::Config cfg = before;
  const auto unreachable = registerAgent(cfg, "http://127.0.0.1:1", configPath, clock,
                                         cannedInventory(sampleInventory()));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_NE(unreachable.error().message.find("127.0.0.1:1"), std::string::npos)
      << unreachable.error().message;
  EXPECT_EQ(cfg.ServerURL, before.ServerURL);
  EXPECT_FALSE(fileExists());
}

TEST_F(RegistrationTest, AFailedSaveIsReturned) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  config::Config cfg;
  const std::string unwritable = dir.file("missing/config.json");
  const auto result =
      registerAgent(cfg, server.url(), unwritable, clock, cannedInventory(sampleInventory()));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("failed to write config: "))
      << result.error().message;
  EXPECT_EQ(cfg.AgentID, kAgent);  // held in memory only
}

TEST_F(RegistrationTest, RegisteringAgainReplacesTheIdentity) {
  server.replyOnce("POST", kRegisterPath,
                   Reply::json(200, answer(R"(,"config":{"check_in_interval":60})")));
  server.replyOnce("POST", kRegisterPath,
                   Reply::json(200, R"({"agent_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
                                    R"("token":"access-2","refresh_token":"refresh-2"})"));
  config::Config cfg;
  ASSERT_TRUE(registerOnce(cfg).has_value());
  clock.advance(std::chrono::hours(25));
  ASSERT_TRUE(registerOnce(cfg).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["metadata"]["installation_time"],
            "2024-03-06T15:07:09+01:00");
  const config::Config stored = saved();
  EXPECT_EQ(stored.AgentID.toString(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(stored.Token, "access-2");
  EXPECT_EQ(stored.RefreshToken, "refresh-2");
  EXPECT_EQ(stored.CheckInInterval, 300);
}

TEST_F(RegistrationTest, WithoutARefreshTokenALater401CannotRenew) {
  server.reply(
      "POST", kRegisterPath,
      Reply::json(200, R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"a"})"));
  config::Config cfg;
  ASSERT_TRUE(registerOnce(cfg).has_value());
  EXPECT_EQ(saved().RefreshToken, "");
  server.clearRequests();

  log::Capture logged;
  const TokenRenewal renewal = renewTokenIfNeeded(
      cfg, Error{"failed to get commands: 401 Unauthorized - expired"}, configPath);
  EXPECT_EQ(renewal.outcome, Outcome::failed);
  EXPECT_FALSE(renewal.client.has_value());
  ASSERT_TRUE(renewal.error.has_value());
  EXPECT_EQ(renewal.error->message, "refresh token missing - please re-register agent");
  EXPECT_EQ(logged.messages(),
            "🔄 Access token expired - attempting renewal with refresh token...\n"
            "❌ No refresh token available - re-registration required\n");
  EXPECT_EQ(server.requestCount(), 0u);
}

class RenewalTest : public ::testing::Test {
 protected:
  config::Config registered() const {
    return {.ServerURL = server.url(),
            .AgentID = kAgent,
            .Token = "access-old-secret",
            .RefreshToken = "refresh-secret",
            .CheckInInterval = 300};
  }
  bool fileExists() const { return access(configPath.c_str(), F_OK) == 0; }

  TestServer server;
  TempDir dir;
  std::string configPath = dir.file("config.json");
  // The status stands in the middle of the message, as renewTokenIfNeeded looks for it anywhere in
  // the text.
  const Error unauthorized{"failed to get commands: 401 Unauthorized - token expired"};
};

TEST_F(RenewalTest, OnlyARefusedAccessTokenIsRenewed) {
  const std::optional<Error> cases[] = {
      std::nullopt,
      Error{"failed to get commands: 403 Forbidden - agent disabled"},
      Error{"failed to get commands: 401 unauthorized - case matters"},
      Error{R"(Get "http://127.0.0.1:1/api/v1/agents/x/commands": connection refused)"},
  };
  for (const auto& error : cases) {
    log::Capture logged;
    config::Config cfg = registered();
    const TokenRenewal renewal = renewTokenIfNeeded(cfg, error, configPath);
    const std::string label = error ? error->message : "no error";
    EXPECT_EQ(renewal.outcome, Outcome::notAttempted) << label;
    EXPECT_FALSE(renewal.client.has_value()) << label;
    EXPECT_FALSE(renewal.error.has_value()) << label;
    EXPECT_EQ(logged.text(), "") << label;
    EXPECT_EQ(cfg.Token, "access-old-secret");
  }
  EXPECT_FALSE(fileExists());
}

TEST_F(RenewalTest, A401WithAWorkingRefreshTokenRenewsSavesAndLogs) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":"access-new-secret"})"));
  config::Config cfg = registered();
  log::Capture logged;

  TokenRenewal renewal = renewTokenIfNeeded(cfg, unauthorized, configPath);

  ASSERT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_FALSE(renewal.error.has_value());
  ASSERT_TRUE(renewal.client.has_value());
  EXPECT_EQ(renewal.client->GetToken(), "access-new-secret");
  EXPECT_EQ(renewal.client->baseURL(), server.url());
  EXPECT_EQ(
      server.lastRequest().body,
      R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","refresh_token":"refresh-secret"})");

  EXPECT_EQ(cfg.Token, "access-new-secret");
  EXPECT_EQ(cfg.RefreshToken, "refresh-secret");
  EXPECT_EQ(cfg.AgentID, kAgent);
  EXPECT_EQ(cfg.ServerURL, server.url());
  const config::Config stored = config::Config::Load(configPath).value();
  EXPECT_EQ(stored.Token, "access-new-secret");
  EXPECT_EQ(stored.RefreshToken, "refresh-secret");
  EXPECT_EQ(stored.AgentID, kAgent);

  EXPECT_EQ(logged.messages(),
            "🔄 Access token expired - attempting renewal with refresh token...\n"
            "✅ Access token renewed successfully - agent ID maintained: "
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8\n");
  EXPECT_EQ(logged.text().find("secret"), std::string::npos);

  // The renewed client works against the server with the new token.
  server.reply("POST", "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8/system-info",
               Reply::code(200));
  ASSERT_TRUE(renewal.client->ReportSystemInfo(kAgent, {}).has_value());
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer access-new-secret");
}

TEST_F(RenewalTest, ARefusedRenewalLogsThreeLinesAndAsksForRegistration) {
  const struct {
    const char* name;
    std::string serverURL;
    std::optional<Reply> reply;
    std::string cause;  // empty: only checked to be present
  } cases[] = {
      {"refused", server.url(), Reply::code(401, "refresh token expired"),
       "token renewal failed: 401 Unauthorized - refresh token expired"},
      {"server error", server.url(), Reply::code(500, "oops"),
       "token renewal failed: 500 Internal Server Error - oops"},
      {"unreadable answer", server.url(), Reply::json(200, "[1,2]"), ""},
      {"unreachable", "http://127.0.0.1:1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    if (c.reply) server.replyOnce("POST", kRenewPath, *c.reply);
    config::Config cfg = registered();
    cfg.ServerURL = c.serverURL;
    log::Capture logged;

    const TokenRenewal renewal = renewTokenIfNeeded(cfg, unauthorized, configPath);

    EXPECT_EQ(renewal.outcome, Outcome::failed) << c.name;
    EXPECT_FALSE(renewal.client.has_value()) << c.name;
    ASSERT_TRUE(renewal.error.has_value()) << c.name;
    const std::string& message = renewal.error->message;
    EXPECT_TRUE(message.starts_with("refresh token renewal failed: ")) << message;
    EXPECT_TRUE(message.ends_with(" - please re-register agent")) << message;
    const std::string cause = message.substr(30, message.size() - 30 - 27);
    if (!c.cause.empty()) {
      EXPECT_EQ(cause, c.cause) << c.name;
    }
    EXPECT_EQ(logged.messages(),
              "🔄 Access token expired - attempting renewal with refresh token...\n"
              "❌ Refresh token renewal failed: " +
                  cause +
                  "\n"
                  "💡 Refresh token may be expired (>90 days) - re-registration required\n")
        << c.name;
    EXPECT_EQ(logged.text().find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(cfg.Token, "access-old-secret") << c.name;
  }
  EXPECT_FALSE(fileExists());
}

TEST_F(RenewalTest, AFailedSaveIsLoggedAndTheRenewalStillSucceeds) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":"access-new-secret"})"));
  config::Config cfg = registered();
  log::Capture logged;
  const TokenRenewal renewal =
      renewTokenIfNeeded(cfg, unauthorized, dir.file("missing/config.json"));
  ASSERT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_EQ(cfg.Token, "access-new-secret");
  const std::string messages = logged.messages();
  EXPECT_TRUE(messages.starts_with(
      "🔄 Access token expired - attempting renewal with refresh token...\n"
      "⚠️  Warning: Failed to save renewed access token: failed to write config: "))
      << messages;
  EXPECT_TRUE(
      messages.ends_with("\n✅ Access token renewed successfully - agent ID maintained: "
                         "6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"))
      << messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 3);
}

TEST_F(RenewalTest, AnEmptyRenewedTokenIsStoredAsGiven) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":""})"));
  config::Config cfg = registered();
  log::Capture quiet;
  const TokenRenewal renewal = renewTokenIfNeeded(cfg, unauthorized, configPath);
  ASSERT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_EQ(renewal.client->GetToken(), "");
  EXPECT_EQ(cfg.Token, "");
  EXPECT_FALSE(config::Config::Load(configPath).value().IsRegistered());
}

}  // namespace
}  // namespace halvane::agent

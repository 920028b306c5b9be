#include "service/registration.h"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/lock_file.h"
#include "platform/os/log.h"
#include "support/file_size_limit.h"
#include "support/fixed_clock.h"
#include "support/journal_stream.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "system/os_release.h"

namespace halvane::service {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::Reply;
using halvane::testing::ScopedFileSizeLimit;
using halvane::testing::ScopedJournal;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using Outcome = TokenRenewal::Outcome;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const char* kRegisterPath = "/api/v1/agents/register";
const char* kRenewPath = "/api/v1/agents/renew";

std::string answer(const std::string& extra) {
  return R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"access-1",)"
         R"("refresh_token":"refresh-1")" +
         extra + "}";
}

system::SystemInfo sampleInventory() {
  system::SystemInfo info;
  info.hostname = "web-01";
  info.osType = "linux";
  info.osVersion = "Debian GNU/Linux 12 (bookworm)";
  info.osArchitecture = "amd64";
  info.ipAddress = "10.0.0.5";
  info.cpuInfo = {"Xeon", 4, 4};
  info.memoryInfo = {8'192'000'000, 2'048'000'000, 6'144'000'000, 75};
  info.diskInfo = {{"/dev", 12ull << 30, 12ull << 30, 0, 0, "devtmpfs"},
                   {"/", 20ull << 30, 15ull << 30, 5ull << 30, 25, "/dev/vda"}};
  info.runningProcesses = 121;
  info.uptime = "up 2 hours";
  info.metadata = {{"collected_at", "2024-03-05T14:00:00+01:00"}};
  return info;
}

// Hands out the inventory with the version registration asked for.
InventorySource cannedInventory(system::SystemInfo info) {
  return [info](std::string_view agentVersion, const Clock&) -> Result<system::SystemInfo> {
    system::SystemInfo copy = info;
    copy.agentVersion = std::string(agentVersion);
    return copy;
  };
}

class RegistrationTest : public ::testing::Test {
 protected:
  Status registerWith(config::Config& cfg, const InventorySource& inventory) {
    return registerAgent(cfg, server.url(), configPath, lockPath, clock, inventory);
  }
  Status registerOnce(config::Config& cfg) {
    return registerWith(cfg, cannedInventory(sampleInventory()));
  }
  config::Config saved() const { return config::Config::load(configPath).value(); }
  bool fileExists() const { return access(configPath.c_str(), F_OK) == 0; }

  TestServer server;
  TempDir dir;
  std::string configPath = dir.file("config.json");
  std::string lockPath = dir.file("agent.lock");
  // 2024-03-05T14:07:09+01:00
  FixedClock clock{Timestamp::fromUnix(1709644029, 250'000'000, 3600)};
};

TEST_F(RegistrationTest, SendsTheInventoryAndStoresTheAnswer) {
  server.reply("POST", kRegisterPath,
               Reply::json(200, answer(R"(,"config":{"check_in_interval":60})")));
  config::Config cfg{.serverUrl = "http://old.example",
                     .agentId = Uuid::parse("11111111-2222-3333-4444-555555555555").value(),
                     .token = "old",
                     .refreshToken = "old-refresh",
                     .checkInInterval = 5,
                     .rapidPollingEnabled = true,
                     .rapidPollingUntil = Timestamp::fromUnix(1709650000)};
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

  EXPECT_EQ(cfg.serverUrl, server.url());
  EXPECT_EQ(cfg.agentId, kAgent);
  EXPECT_EQ(cfg.token, "access-1");
  EXPECT_EQ(cfg.refreshToken, "refresh-1");
  EXPECT_EQ(cfg.checkInInterval, 60);
  EXPECT_EQ(cfg.rapidPollingEnabled, before.rapidPollingEnabled);
  EXPECT_EQ(cfg.rapidPollingUntil, before.rapidPollingUntil);

  const config::Config stored = saved();
  EXPECT_EQ(stored.serverUrl, cfg.serverUrl);
  EXPECT_EQ(stored.agentId, cfg.agentId);
  EXPECT_EQ(stored.token, cfg.token);
  EXPECT_EQ(stored.refreshToken, cfg.refreshToken);
  EXPECT_EQ(stored.checkInInterval, 60);
  EXPECT_TRUE(stored.rapidPollingEnabled);
  EXPECT_TRUE(stored.rapidPollingUntil.sameInstant(before.rapidPollingUntil));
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
    config::Config cfg{.checkInInterval = 42};
    ASSERT_TRUE(registerOnce(cfg).has_value()) << c.extra;
    EXPECT_EQ(cfg.checkInInterval, c.interval) << c.extra;
    EXPECT_EQ(saved().checkInInterval, c.interval) << c.extra;
  }
}

TEST_F(RegistrationTest, MetadataLeavesOutWhatTheInventoryLacks) {
  const Timestamp now = Timestamp::fromUnix(0, 0, -5 * 3600);
  EXPECT_EQ(
      registrationMetadata({}, now),
      (std::map<std::string, std::string>{{"installation_time", "1969-12-31T19:00:00-05:00"}}));

  system::SystemInfo negative;
  negative.cpuInfo.cores = -1;
  negative.runningProcesses = -3;
  EXPECT_EQ(registrationMetadata(negative, Timestamp::fromUnix(0)).size(), 1u);

  system::SystemInfo diskOnly;
  diskOnly.diskInfo = {{"/", 0, 0, 0, 0, ""}};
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
  const ScopedJournal journal;  // a warning there
  log::Capture logged;
  config::Config cfg;
  ASSERT_TRUE(registerWith(cfg, failing).has_value());
  EXPECT_EQ(logged.text(), "<4>Warning: Failed to get detailed system info: no inventory today\n");

  char hostname[256] = {};
  ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
  const system::SystemIdentity identity = system::detectSystem();
  const auto body = nlohmann::json::parse(server.lastRequest().body);
  EXPECT_EQ(body["hostname"], hostname);
  EXPECT_EQ(body["os_type"], identity.family);
  EXPECT_EQ(body["os_version"], identity.version);
  EXPECT_EQ(body["os_architecture"], identity.architecture);
  EXPECT_EQ(body["agent_version"], "0.1.14");
  EXPECT_EQ(body["metadata"], nlohmann::json({{"installation_time", "2024-03-05T14:07:09+01:00"}}));
  EXPECT_EQ(cfg.agentId, kAgent);
}

TEST_F(RegistrationTest, ARefusedRegistrationChangesNothing) {
  const config::Config before{
      .serverUrl = "http://old.example", .token = "old", .checkInInterval = 7};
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
    EXPECT_EQ(cfg.serverUrl, before.serverUrl);
    EXPECT_EQ(cfg.token, before.token);
    EXPECT_EQ(cfg.checkInInterval, before.checkInInterval);
    EXPECT_FALSE(fileExists());
  }

  config::Config cfg = before;
  const auto unreachable = registerAgent(cfg, "http://127.0.0.1:1", configPath, lockPath, clock,
                                         cannedInventory(sampleInventory()));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_NE(unreachable.error().message.find("127.0.0.1:1"), std::string::npos)
      << unreachable.error().message;
  EXPECT_EQ(cfg.serverUrl, before.serverUrl);
  EXPECT_FALSE(fileExists());
}

// Where the identity cannot be kept, the server never hands one out.
TEST_F(RegistrationTest, AConfigurationThatCannotBeWrittenStopsItBeforeTheServerHears) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  dir.write("plain-file", "");
  for (const std::string& path :
       {dir.file("missing/config.json"), dir.file("plain-file/config.json")}) {
    SCOPED_TRACE(path);
    config::Config cfg;
    const auto result =
        registerAgent(cfg, server.url(), path, lockPath, clock, cannedInventory(sampleInventory()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), config::Config{}.save(path).error());
    EXPECT_TRUE(cfg.agentId.isNil());
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RegistrationTest, ASaveThatFailsAfterTheAnswerIsReturned) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  config::Config cfg;
  Status result;
  {
    // Room for the check's empty file, not for the record.
    ScopedFileSizeLimit limit(16);
    result = registerOnce(cfg);
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "failed to write config: write " + configPath + ": file too large");
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(cfg.agentId, kAgent);  // held in memory only
  EXPECT_FALSE(fileExists());
}

// The service loop holds the lock while it runs: registering under it would
// leave the loop working for the old identity and writing it back.
TEST_F(RegistrationTest, WhileTheServiceRunsItIsRefusedBeforeTheServerHears) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  LockAttempt service = LockFile::take(lockPath);
  ASSERT_TRUE(service.lock.has_value());
  const config::Config before{.serverUrl = "http://a.example", .agentId = kAgent, .token = "a"};
  ASSERT_TRUE(before.save(configPath));
  config::Config cfg = before;
  const auto refused = registerOnce(cfg);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "the service is running: stop it first (systemctl stop halvane-agent), then register");
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(cfg.serverUrl, "http://a.example");
  EXPECT_EQ(saved().serverUrl, "http://a.example");

  // Once the loop is gone, registration holds the lock itself while it works,
  // so that no loop starts on the old identity meanwhile.
  service.lock.reset();
  bool heldMeanwhile = false;
  const InventorySource inventory = [&](std::string_view version, const Clock& c) {
    heldMeanwhile = LockFile::take(lockPath).busy;
    return cannedInventory(sampleInventory())(version, c);
  };
  ASSERT_TRUE(registerWith(cfg, inventory).has_value());
  EXPECT_TRUE(heldMeanwhile);
  EXPECT_EQ(saved().agentId, kAgent);
  EXPECT_TRUE(LockFile::take(lockPath).lock.has_value()) << "left held after registration";
}

TEST_F(RegistrationTest, ALockThatCannotBeMadeIsLoggedAndPassedOver) {
  server.reply("POST", kRegisterPath, Reply::json(200, answer("")));
  dir.write("not-a-directory", "");
  lockPath = dir.file("not-a-directory/agent.lock");
  const ScopedJournal journal;  // a warning there
  log::Capture logged;
  config::Config cfg;
  ASSERT_TRUE(registerOnce(cfg).has_value());
  EXPECT_EQ(logged.text(),
            "<4>⚠️ Registering without the lock that keeps the service loop out: mkdir " +
                dir.file("not-a-directory") + ": not a directory\n");
  EXPECT_EQ(saved().agentId, kAgent);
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
  EXPECT_EQ(stored.agentId.toString(), "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(stored.token, "access-2");
  EXPECT_EQ(stored.refreshToken, "refresh-2");
  EXPECT_EQ(stored.checkInInterval, 300);
}

TEST_F(RegistrationTest, WithoutARefreshTokenALater401CannotRenew) {
  server.reply(
      "POST", kRegisterPath,
      Reply::json(200, R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":"a"})"));
  config::Config cfg;
  ASSERT_TRUE(registerOnce(cfg).has_value());
  EXPECT_EQ(saved().refreshToken, "");
  server.clearRequests();

  log::Capture logged;
  const TokenRenewal renewal =
      renewTokenIfNeeded(cfg,
                         Error{"failed to get commands: 401 Unauthorized - expired",
                               ErrorKind::refusedByServer, 0, 401},
                         configPath);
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
    return {.serverUrl = server.url(),
            .agentId = kAgent,
            .token = "access-old-secret",
            .refreshToken = "refresh-secret",
            .checkInInterval = 300};
  }
  bool fileExists() const { return access(configPath.c_str(), F_OK) == 0; }

  TestServer server;
  TempDir dir;
  std::string configPath = dir.file("config.json");
  const Error unauthorized{"failed to get commands: 401 Unauthorized - token expired",
                           ErrorKind::refusedByServer, 0, 401};
};

// The status of the server's answer decides, never the words of an error.
TEST_F(RenewalTest, OnlyARefusedAccessTokenIsRenewed) {
  const std::optional<Error> cases[] = {
      std::nullopt,
      Error{"failed to get commands: 403 Forbidden - agent disabled", ErrorKind::refusedByServer, 0,
            403},
      // A body that quotes another answer.
      Error{"failed to get commands: 500 Internal Server Error - upstream said 401 Unauthorized",
            ErrorKind::refusedByServer, 0, 500},
      // The text alone, with no answer behind it.
      Error{"failed to get commands: 401 Unauthorized - token expired"},
      Error{R"(Get "http://127.0.0.1:1/401 Unauthorized": connection refused)",
            ErrorKind::unreachable},
  };
  for (const auto& error : cases) {
    log::Capture logged;
    config::Config cfg = registered();
    const TokenRenewal renewal = renewTokenIfNeeded(cfg, error, configPath);
    const std::string label = error ? error->message : "no error";
    EXPECT_EQ(renewal.outcome, Outcome::notAttempted) << label;
    EXPECT_FALSE(renewal.client.has_value()) << label;
    EXPECT_FALSE(renewal.error.has_value()) << label;
    EXPECT_FALSE(renewal.answer.has_value()) << label;
    EXPECT_EQ(logged.text(), "") << label;
    EXPECT_EQ(cfg.token, "access-old-secret");
  }
  EXPECT_FALSE(fileExists());
}

// A server whose status line carries a reason phrase of its own.
TEST_F(RenewalTest, A401ThatSaysSomethingElseIsRenewed) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":"access-new-secret"})"));
  config::Config cfg = registered();
  log::Capture logged;
  const Error refused{"failed to get commands: 401 Token Gone - see the admin",
                      ErrorKind::refusedByServer, 0, 401};

  const TokenRenewal renewal = renewTokenIfNeeded(cfg, refused, configPath);

  EXPECT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_EQ(cfg.token, "access-new-secret");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RenewalTest, A401WithAWorkingRefreshTokenRenewsSavesAndLogs) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":"access-new-secret"})"));
  config::Config cfg = registered();
  log::Capture logged;

  TokenRenewal renewal = renewTokenIfNeeded(cfg, unauthorized, configPath);

  ASSERT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_FALSE(renewal.error.has_value());
  EXPECT_EQ(renewal.answer, client::ServerAnswer{.status = 200});
  ASSERT_TRUE(renewal.client.has_value());
  EXPECT_EQ(renewal.client->getToken(), "access-new-secret");
  EXPECT_EQ(renewal.client->baseUrl(), server.url());
  EXPECT_EQ(
      server.lastRequest().body,
      R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","refresh_token":"refresh-secret"})");

  EXPECT_EQ(cfg.token, "access-new-secret");
  EXPECT_EQ(cfg.refreshToken, "refresh-secret");
  EXPECT_EQ(cfg.agentId, kAgent);
  EXPECT_EQ(cfg.serverUrl, server.url());
  const config::Config stored = config::Config::load(configPath).value();
  EXPECT_EQ(stored.token, "access-new-secret");
  EXPECT_EQ(stored.refreshToken, "refresh-secret");
  EXPECT_EQ(stored.agentId, kAgent);

  EXPECT_EQ(logged.messages(),
            "🔄 Access token expired - attempting renewal with refresh token...\n"
            "✅ Access token renewed successfully - agent ID maintained: "
            "6ba7b810-9dad-11d1-80b4-00c04fd430c8\n");
  EXPECT_EQ(logged.text().find("secret"), std::string::npos);

  // The renewed client works against the server with the new token.
  server.reply("POST", "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8/system-info",
               Reply::code(200));
  ASSERT_TRUE(renewal.client->reportSystemInfo(kAgent, {}).has_value());
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer access-new-secret");
}

// Only a refused refresh token asks for a new registration; a server that is
// down, busy or confused is tried again, paced by the answer handed back.
TEST_F(RenewalTest, AFailedRenewalAsksForRegistrationOnlyWhenTheRefreshTokenIsRefused) {
  const struct {
    const char* name;
    std::string serverUrl;
    std::optional<Reply> reply;
    std::string cause;  // empty: only checked to be present
    bool refused;
    client::ServerAnswer answer;
    ErrorKind kind;  // the cause's, kept under the prefix
  } cases[] = {
      {"refused",
       server.url(),
       Reply::code(401, "refresh token expired"),
       "token renewal failed: 401 Unauthorized - refresh token expired",
       true,
       {.status = 401},
       ErrorKind::refusedByServer},
      {"forbidden",
       server.url(),
       Reply::code(403, "agent disabled"),
       "token renewal failed: 403 Forbidden - agent disabled",
       true,
       {.status = 403},
       ErrorKind::refusedByServer},
      {"server error",
       server.url(),
       Reply::code(500, "oops"),
       "token renewal failed: 500 Internal Server Error - oops",
       false,
       {.status = 500},
       ErrorKind::refusedByServer},
      {"shedding load",
       server.url(),
       Reply::code(503, "busy").header("Retry-After", "600"),
       "token renewal failed: 503 Service Unavailable - busy",
       false,
       {.status = 503, .retryAfter = std::chrono::seconds(600)},
       ErrorKind::refusedByServer},
      {"unreadable answer",
       server.url(),
       Reply::json(200, "[1,2]"),
       "",
       false,
       {.status = 200},
       ErrorKind::invalidInput},
      {"unreachable",
       "http://127.0.0.1:1",
       std::nullopt,
       "",
       false,
       {.status = 0},
       ErrorKind::unreachable},
  };
  for (const auto& c : cases) {
    if (c.reply) server.replyOnce("POST", kRenewPath, *c.reply);
    config::Config cfg = registered();
    cfg.serverUrl = c.serverUrl;
    log::Capture logged;

    const TokenRenewal renewal = renewTokenIfNeeded(cfg, unauthorized, configPath);

    EXPECT_EQ(renewal.outcome, Outcome::failed) << c.name;
    EXPECT_FALSE(renewal.client.has_value()) << c.name;
    EXPECT_EQ(renewal.answer, c.answer) << c.name;
    ASSERT_TRUE(renewal.error.has_value()) << c.name;
    EXPECT_EQ(renewal.error->kind, c.kind) << c.name;
    EXPECT_EQ(renewal.error->httpStatus, c.kind == ErrorKind::refusedByServer ? c.answer.status : 0)
        << c.name;
    const std::string& message = renewal.error->message;
    const std::string prefix = "refresh token renewal failed: ";
    const std::string advice = c.refused ? " - please re-register agent" : "";
    ASSERT_TRUE(message.starts_with(prefix)) << message;
    ASSERT_TRUE(message.ends_with(advice)) << message;
    const std::string cause =
        message.substr(prefix.size(), message.size() - prefix.size() - advice.size());
    if (!c.cause.empty()) {
      EXPECT_EQ(cause, c.cause) << c.name;
    } else {
      EXPECT_FALSE(cause.empty()) << c.name;
    }
    EXPECT_EQ(
        logged.messages(),
        "🔄 Access token expired - attempting renewal with refresh token...\n"
        "❌ Refresh token renewal failed: " +
            cause + "\n" +
            (c.refused ? "💡 Refresh token may be expired (>90 days) - re-registration required\n"
                       : ""))
        << c.name;
    EXPECT_EQ(logged.text().find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(cfg.token, "access-old-secret") << c.name;
  }
  EXPECT_FALSE(fileExists());
}

TEST_F(RenewalTest, AFailedSaveIsLoggedAndTheRenewalStillSucceeds) {
  server.reply("POST", kRenewPath, Reply::json(200, R"({"token":"access-new-secret"})"));
  config::Config cfg = registered();
  const ScopedJournal journal;  // with each line's priority
  log::Capture logged;
  const TokenRenewal renewal =
      renewTokenIfNeeded(cfg, unauthorized, dir.file("missing/config.json"));
  ASSERT_EQ(renewal.outcome, Outcome::renewed);
  EXPECT_EQ(cfg.token, "access-new-secret");
  const std::string messages = logged.text();
  EXPECT_TRUE(messages.starts_with(
      "<6>🔄 Access token expired - attempting renewal with refresh token...\n"
      "<4>⚠️  Warning: Failed to save renewed access token: failed to write config: "))
      << messages;
  EXPECT_TRUE(
      messages.ends_with("\n<6>✅ Access token renewed successfully - agent ID maintained: "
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
  EXPECT_EQ(renewal.client->getToken(), "");
  EXPECT_EQ(cfg.token, "");
  EXPECT_FALSE(config::Config::load(configPath).value().isRegistered());
}

}  // namespace
}  // namespace halvane::service

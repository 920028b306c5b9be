#include "service/system_report.h"

#include <gtest/gtest.h>

#include "support/fixed_clock.h"
#include "support/test_server.h"

namespace halvane::service {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::Reply;
using halvane::testing::TestServer;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kReportPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8/system-info";

InventorySource cannedInventory(system::SystemInfo info) {
  return [info](std::string_view agentVersion, const Clock&) -> Result<system::SystemInfo> {
    system::SystemInfo copy = info;
    copy.agentVersion = std::string(agentVersion);
    return copy;
  };
}

class SystemReportTest : public ::testing::Test {
 protected:
  void SetUp() override { server.reply("POST", kReportPath, Reply::code(200)); }

  TestServer server;
  client::Client apiClient{server.url(), "access-token"};
  const config::Config cfg{.serverUrl = "unused", .agentId = kAgent, .token = "not this one"};
  // 2024-03-05T14:07:09.5+01:00
  FixedClock clock{Timestamp::fromUnix(1709644029, 500'000'000, 3600)};
};

TEST_F(SystemReportTest, MapsTheInventoryOntoTheReport) {
  system::SystemInfo info;
  info.hostname = "web-01";
  info.osType = "linux";
  info.osVersion = "Debian GNU/Linux 12 (bookworm)";
  info.osArchitecture = "amd64";
  info.ipAddress = "10.0.0.5";
  info.cpuInfo = {"Xeon", 4, 4};
  info.memoryInfo = {8'192'000'000, 2'048'000'000, 6'144'000'000, 75};
  // The first listed file system is reported, even when it is not "/".
  info.diskInfo = {{"/dev", 12ull << 30, 11ull << 30, 1ull << 30, 8, "devtmpfs"},
                   {"/", 20ull << 30, 15ull << 30, 5ull << 30, 25, "/dev/vda"}};
  info.runningProcesses = 121;
  info.uptime = "up 2 hours";
  // The inventory's own entries win over the ones made here.
  info.metadata = {
      {"collected_at", "2024-03-05T14:00:00+01:00"}, {"os_type", "custom"}, {"rack", "b7"}};

  ASSERT_TRUE(reportSystemInfo(apiClient, cfg, clock, cannedInventory(info)).has_value());

  const auto request = server.lastRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kReportPath);
  EXPECT_EQ(request.header("Authorization"), "Bearer access-token");
  EXPECT_EQ(request.body,
            R"J({"timestamp":"2024-03-05T14:07:09.5+01:00","cpu_model":"Xeon","cpu_cores":4,)J"
            R"("cpu_threads":4,"memory_total":8192000000,"disk_total":12884901888,)"
            R"("disk_used":1073741824,"ip_address":"10.0.0.5","processes":121,)"
            R"("uptime":"up 2 hours","metadata":{"collected_at":"2024-03-05T14:00:00+01:00",)"
            R"("disk_filesystem":"devtmpfs","disk_mount":"/dev","hostname":"web-01",)"
            R"("os_architecture":"amd64","os_type":"custom",)"
            R"J("os_version":"Debian GNU/Linux 12 (bookworm)","rack":"b7"}})J");
}

TEST_F(SystemReportTest, WithoutFileSystemsOrFactsTheFixedKeysStayEvenWhenEmpty) {
  ASSERT_TRUE(reportSystemInfo(apiClient, cfg, clock, cannedInventory({})).has_value());
  EXPECT_EQ(server.lastRequest().body,
            R"({"timestamp":"2024-03-05T14:07:09.5+01:00","metadata":{)"
            R"("collected_at":"2024-03-05T14:07:09+01:00","hostname":"","os_architecture":"",)"
            R"("os_type":"","os_version":""}})");
}

TEST_F(SystemReportTest, TheTimeStampIsTakenAfterTheCollection) {
  const InventorySource slow = [this](std::string_view,
                                      const Clock&) -> Result<system::SystemInfo> {
    clock.advance(std::chrono::seconds(30));
    return system::SystemInfo{};
  };
  ASSERT_TRUE(reportSystemInfo(apiClient, cfg, clock, slow).has_value());
  const auto body = nlohmann::json::parse(server.lastRequest().body);
  EXPECT_EQ(body["timestamp"], "2024-03-05T14:07:39.5+01:00");
}

TEST_F(SystemReportTest, Failures) {
  const InventorySource failing = [](std::string_view, const Clock&) -> Result<system::SystemInfo> {
    return fail("no inventory");
  };
  const auto noInventory = reportSystemInfo(apiClient, cfg, clock, failing);
  ASSERT_FALSE(noInventory.has_value());
  EXPECT_EQ(noInventory.error().message, "failed to get system info: no inventory");
  EXPECT_EQ(server.requestCount(), 0u);

  server.replyOnce("POST", kReportPath, Reply::code(500, "full"));
  const auto refused = reportSystemInfo(apiClient, cfg, clock, cannedInventory({}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "failed to report system info: failed to report system info: "
            "500 Internal Server Error - full");

  // A server without the endpoint is no failure.
  server.replyOnce("POST", kReportPath, Reply::code(404));
  EXPECT_TRUE(reportSystemInfo(apiClient, cfg, clock, cannedInventory({})).has_value());

  client::Client nowhere("http://127.0.0.1:1", "t");
  const auto unreachable = reportSystemInfo(nowhere, cfg, clock, cannedInventory({}));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().message.starts_with("failed to report system info: "));
}

// The real inventory of this host, through the default arguments.
TEST_F(SystemReportTest, ReportsThisHost) {
  ASSERT_TRUE(reportSystemInfo(apiClient, cfg).has_value());
  const auto body = nlohmann::json::parse(server.lastRequest().body);
  for (const char* member : {"timestamp", "cpu_cores", "cpu_threads", "memory_total", "disk_total",
                             "ip_address", "processes", "uptime", "metadata"}) {
    EXPECT_TRUE(body.contains(member)) << member << " in " << body.dump();
  }
  EXPECT_EQ(body["cpu_cores"], body["cpu_threads"]);
  const auto& metadata = body["metadata"];
  for (const char* key : {"disk_mount", "disk_filesystem", "collected_at", "hostname", "os_type",
                          "os_version", "os_architecture"}) {
    ASSERT_TRUE(metadata.contains(key)) << key << " in " << metadata.dump();
    EXPECT_TRUE(metadata[key].is_string()) << key;
  }
  EXPECT_EQ(metadata["os_type"], "linux");
  EXPECT_EQ(metadata.size(), 7u) << metadata.dump();
}

}  // namespace
}  // namespace halvane::service

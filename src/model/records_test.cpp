#include "model/records.h"

#include <gtest/gtest.h>

namespace halvane::model {
namespace {

TEST(WireRecords, UpdateReportItemWritesEveryMember) {
  UpdateReportItem item;
  item.packageType = "apt";
  item.packageName = "openssl";
  item.metadata = json::Object{{"architecture", "amd64"}};
  UpdateReport report{.commandId = "c1",
                      .timestamp = Timestamp::fromUnix(1740824130, 500000000, 3600),
                      .updates = std::vector<UpdateReportItem>{item}};
  EXPECT_EQ(json::encode(report).value(),
            R"({"command_id":"c1","timestamp":"2025-03-01T11:15:30.5+01:00","updates":[)"
            R"({"package_type":"apt","package_name":"openssl","package_description":"",)"
            R"("current_version":"","available_version":"","severity":"","cve_list":null,)"
            R"("kb_id":"","repository_source":"","size_bytes":0,)"
            R"("metadata":{"architecture":"amd64"}}]})");
  EXPECT_EQ(json::encode(UpdateReport{}).value(),
            R"({"command_id":"","timestamp":"0001-01-01T00:00:00Z","updates":null})");
}

TEST(WireRecords, MetricsLeaveOutZeroValues) {
  SystemMetrics m;
  EXPECT_EQ(json::encode(m).value(), "{}");
  m.memoryPercent = 42.5;
  m.version = "0.1.14";
  m.metadata = json::Object{{"rapid_polling_enabled", true}};
  EXPECT_EQ(
      json::encode(m).value(),
      R"({"memory_percent":42.5,"version":"0.1.14","metadata":{"rapid_polling_enabled":true}})");
}

TEST(WireRecords, DependencyReportCarriesTheDryRunResult) {
  DependencyReport r{.packageName = "bar",
                     .packageType = "apt",
                     .dependencies = std::vector<std::string>{},
                     .updateId = "u1",
                     .dryRunResult = InstallResult{.success = true,
                                                   .action = "dry_run",
                                                   .dependencies = std::vector<std::string>{},
                                                   .isDryRun = true}};
  EXPECT_EQ(json::encode(r).value(),
            R"({"package_name":"bar","package_type":"apt","dependencies":[],"update_id":"u1",)"
            R"("dry_run_result":{"success":true,"exit_code":0,"duration_seconds":0,)"
            R"("action":"dry_run","is_dry_run":true}})");
  r.dryRunResult.reset();
  r.dependencies.reset();
  EXPECT_EQ(json::encode(r).value(),
            R"({"package_name":"bar","package_type":"apt","dependencies":null,"update_id":"u1"})");
}

TEST(WireRecords, SystemInfoReportLeavesOutEmptyMembersButNotTheTimestamp) {
  EXPECT_EQ(json::encode(SystemInfoReport{}).value(), R"({"timestamp":"0001-01-01T00:00:00Z"})");
}

TEST(WireRecords, CommandsResponseReadsParamsAsArbitraryValues) {
  const auto r = json::decodeFirstValue<CommandsResponse>(
                     R"({"commands":[{"id":"1","type":"install_updates",)"
                     R"("params":{"package_type":"apt","n":3,"list":["a"]}}],)"
                     R"("rapid_polling":{"enabled":true,"until":"x"}})")
                     .value();
  ASSERT_TRUE(r.commands.has_value());
  ASSERT_EQ(r.commands->size(), 1u);
  const json::Object params = (*r.commands)[0].params->members().value();
  EXPECT_EQ(params.at("package_type"), "apt");
  EXPECT_TRUE(params.at("n").is_number_float());
  EXPECT_TRUE(params.at("list").is_array());
  ASSERT_TRUE(r.rapidPolling.has_value());
  EXPECT_TRUE(r.rapidPolling->enabled);
}

}  // namespace
}  // namespace halvane::model

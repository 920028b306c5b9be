// The terminal commands -scan, -status and -list-updates of the built
// program, with stub package tools, in a private mount namespace.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/stub_tools.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::StubTools;

constexpr const char* kRegistered =
    R"({"server_url":"http://127.0.0.1:9","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
    R"("token":"t","refresh_token":"r","check_in_interval":300})";

// apt with two upgradable packages, one from a security archive.
void addUpgradableApt(const StubTools& stubs) {
  stubs.add("apt-get", "exit 0");
  stubs.add("apt",
            "echo 'Listing...'\n"
            "echo 'openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 "
            "[upgradable from: 3.0.2-0ubuntu1.14]'\n"
            "echo 'tzdata/jammy-updates 2024a-0ubuntu0.22.04 all [upgradable from: 2023c]'\n");
}

class LocalCommands : public ::testing::Test {
 protected:
  AgentSandbox box;
  StubTools stubs{StubTools::OtherTools::hide};
};

TEST_F(LocalCommands, ScanShowsProgressStoresTheCacheAndDisplays) {
  addUpgradableApt(stubs);
  const auto run = box.run({"-scan"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out.rfind("🔍 Scanning for updates...\n"
                          "  - Scanning APT packages...\n"
                          "    ✓ Found 2 APT updates\n"
                          "\n"
                          "\x1b[1m\x1b[31m🚩 Halvane Update Scan Results\x1b[0m\n",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("  Total updates: \x1b[1m\x1b[33m2\x1b[0m\n"), std::string::npos);
  EXPECT_NE(run.out.find("\x1b[1mopenssl\x1b[0m"), std::string::npos);
  EXPECT_EQ(run.err, "");

  const auto cache = box.readVarLibFile("ostrelle/last_scan.json");
  ASSERT_TRUE(cache.has_value());
  EXPECT_NE(cache->find("\"update_count\": 2,"), std::string::npos) << *cache;
  EXPECT_NE(cache->find("\"repository_source\": \"jammy-updates,jammy-security\""),
            std::string::npos);
  EXPECT_NE(cache->find("\"agent_status\": \"\""), std::string::npos) << "unregistered scan";
}

TEST_F(LocalCommands, ScanExportsJson) {
  addUpgradableApt(stubs);
  const auto run = box.run({"-scan", "-export=json"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string progress =
      "🔍 Scanning for updates...\n  - Scanning APT packages...\n    ✓ Found 2 APT updates\n\n";
  ASSERT_EQ(run.out.rfind(progress, 0), 0u) << run.out;
  const std::string json = run.out.substr(progress.size());
  EXPECT_EQ(
      json.rfind("[\n  {\n    \"package_type\": \"apt\",\n    \"package_name\": \"openssl\",", 0),
      0u)
      << json;
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(json.find("\x1b["), std::string::npos);
}

TEST_F(LocalCommands, ScanWithAnUnsupportedFormatSavesThenFails) {
  addUpgradableApt(stubs);
  const auto run = box.run({"-scan", "-export", "xml"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(" Scan failed:unsupported export format: xml (supported: json, csv)\n"),
            std::string::npos)
      << run.err;
  const auto cache = box.readVarLibFile("ostrelle/last_scan.json");
  ASSERT_TRUE(cache.has_value());
  EXPECT_NE(cache->find("\"update_count\": 2,"), std::string::npos);
}

TEST_F(LocalCommands, StatusBeforeAndAfterARegisteredScan) {
  const auto before = box.run({"-status"});
  ASSERT_EQ(before.exitStatus, 0) << before.err;
  EXPECT_NE(before.out.find("00000000-0000-0000-0000-000000000000"), std::string::npos);
  EXPECT_NE(before.out.find("\x1b[37moffline\x1b[0m"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("Last Scan:\x1b[0m \x1b[33mNever\x1b[0m"), std::string::npos);

  box.writeEtcFile("ostrelle/config.json", kRegistered);
  addUpgradableApt(stubs);
  ASSERT_EQ(box.run({"-scan"}).exitStatus, 0);
  const auto after = box.run({"-status"});
  ASSERT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_NE(after.out.find("Agent ID:\x1b[0m 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"),
            std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("Server:\x1b[0m http://127.0.0.1:9\n"), std::string::npos);
  EXPECT_NE(after.out.find("\x1b[37monline\x1b[0m"), std::string::npos);
  EXPECT_NE(after.out.find("seconds ago\n"), std::string::npos);
  EXPECT_NE(after.out.find("Updates Found:\x1b[0m \x1b[33m2\x1b[0m"), std::string::npos);
}

TEST_F(LocalCommands, ListUpdatesFromAnEmptyAFreshAndAStaleCache) {
  const auto none = box.run({"-list-updates"});
  ASSERT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out,
            "📋 No cached scan results found.\n"
            "💡 Run '--scan' first to discover available updates.\n");

  addUpgradableApt(stubs);
  ASSERT_EQ(box.run({"-scan"}).exitStatus, 0);
  const auto fresh = box.run({"-list-updates"});
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_EQ(fresh.out.rfind("\x1b[1m\x1b[35m🔍 Detailed Update Information\x1b[0m\n", 0), 0u)
      << fresh.out;
  EXPECT_NE(fresh.out.find("Update #2"), std::string::npos);

  // The same cache, written as if saved 25 hours ago.
  std::string stale = *box.readVarLibFile("ostrelle/last_scan.json");
  const size_t at = stale.find("\"last_scan_time\": \"") + 19;
  stale.replace(at, stale.find('"', at) - at, "2000-01-01T00:00:00Z");
  box.writeVarLibFile("ostrelle/last_scan.json", stale);
  const auto old = box.run({"-list-updates", "-export", "csv"});
  ASSERT_EQ(old.exitStatus, 0) << old.err;
  EXPECT_NE(old.out.find("⚠️  Scan results are "), std::string::npos);
  EXPECT_NE(old.out.find(" days old. Run '--scan' for latest results.\n\n"
                         "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,"
                         "Description,SizeBytes\n"
                         "apt,openssl,3.0.2-0ubuntu1.14,3.0.2-0ubuntu1.15,important,,,0\n"),
            std::string::npos)
      << old.out;
}

TEST_F(LocalCommands, ABrokenCacheFailsStatusAndListButNotScan) {
  box.writeVarLibFile("ostrelle/last_scan.json", "{\"update_count\": 1.5}");
  const auto status = box.run({"-status"});
  EXPECT_EQ(status.exitStatus, 1);
  EXPECT_NE(status.err.find(" Status command failed:failed to load cache: failed to parse cache "
                            "file: "),
            std::string::npos)
      << status.err;
  const auto list = box.run({"-list-updates"});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_NE(list.err.find(" List updates failed:failed to load cache: "), std::string::npos);

  addUpgradableApt(stubs);
  const auto scan = box.run({"-scan"});
  EXPECT_EQ(scan.exitStatus, 0);
  EXPECT_NE(scan.out.find("⚠️  Warning: Failed to load cache: failed to parse cache file: "),
            std::string::npos);
  EXPECT_EQ(box.run({"-status"}).exitStatus, 0);
}

}  // namespace
}  // namespace halvane

// Installs on the road, with the real apt-get and dpkg on the private APT
// root: what the server hears is what the dpkg database shows afterwards.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/agent_road.h"
#include "support/file_lock.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using namespace std::chrono_literals;

// The log report for the command, or null.
json logReportFor(const json& state, const std::string& commandId) {
  for (const json& received : state["log_reports"]) {
    if (received["report"]["command_id"] == commandId) return received["report"];
  }
  return nullptr;
}

TEST_F(AgentRoad, APackageThatAptGetSkipsIsReportedFailed) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  // The scan fetches the bed's package index; bar is offered but not
  // installed, and an update only upgrades.
  server().queue(id, "scan_updates");
  const json skipped =
      server().queue(id, "install_updates", {"package_type=apt", "package_name=bar"});
  const json updated =
      server().queue(id, "install_updates", {"package_type=apt", "package_name=foo"});
  startAgent();

  const json state =
      waitForServer([&](const json& s) { return !logReportFor(s, updated["id"]).is_null(); }, 60s,
                    "both installs' reports");

  const json failed = logReportFor(state, skipped["id"]);
  EXPECT_EQ(failed["result"], "failed");
  EXPECT_EQ(failed["action"], "update");
  EXPECT_EQ(failed["exit_code"], 0);
  EXPECT_NE(failed["stdout"].get<std::string>().find("Skipping bar, it is not installed"),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed["stderr"], "nothing installed: bar is not installed");
  EXPECT_FALSE(installedOnBed("bar", "2.0"));

  const json succeeded = logReportFor(state, updated["id"]);
  EXPECT_EQ(succeeded["result"], "success");
  EXPECT_EQ(succeeded["action"], "update");
  EXPECT_TRUE(succeeded["stdout"].get<std::string>().ends_with("\nPackages installed: [foo]"))
      << succeeded;
  EXPECT_TRUE(installedOnBed("foo", "1.1"));

  const std::string log = agent().err();
  EXPECT_NE(log.find(" Error installing updates: installation failed: nothing installed: bar is "
                     "not installed\n"),
            std::string::npos)
      << log;
}

// Another process (here: the test) holds dpkg's lock for a few seconds when
// the install begins: apt-get waits for it and the install goes through.
TEST_F(AgentRoad, AnInstallWaitsForADpkgLockHeldForAWhile) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  const json scan = server().queue(id, "scan_updates");  // fetches the bed's index
  startAgent();
  waitForServer([&](const json& s) { return !logReportFor(s, scan["id"]).is_null(); }, 60s,
                "the scan's report");

  testing::FileLock dpkgLock(bedFile("apt/root/var/lib/dpkg/lock-frontend"));
  const json install =
      server().queue(id, "install_updates", {"package_type=apt", "package_name=foo"});
  ASSERT_TRUE(agent().waitForErr(
      " Processing command: install_updates (" + install["id"].get<std::string>() + ")", 30s))
      << agent().err();
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(logReportFor(server().show(id), install["id"]).is_null())
      << "the install did not wait for the lock";
  EXPECT_FALSE(installedOnBed("foo", "1.1"));
  dpkgLock.release();

  const json state =
      waitForServer([&](const json& s) { return !logReportFor(s, install["id"]).is_null(); }, 60s,
                    "the install's report");
  const json report = logReportFor(state, install["id"]);
  EXPECT_EQ(report["result"], "success") << report;
  EXPECT_EQ(report["exit_code"], 0);
  EXPECT_GE(report["duration_seconds"].get<int>(), 2) << report;
  const std::string out = report["stdout"];
  EXPECT_NE(out.find("Waiting for cache lock: Could not get lock " +
                     bedFile("apt/root/var/lib/dpkg/lock-frontend") + ". It is held by process "),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("\nPackages installed: [foo]")) << out;
  EXPECT_TRUE(installedOnBed("foo", "1.1"));
}

// clash conflicts with foo and qux. The dry run tells the server what the
// install would remove; the confirmation is refused before anything changes.
TEST_F(AgentRoad, AnInstallThatWouldRemovePackagesIsShownAndRefused) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  const json dryRun = server().queue(
      id, "dry_run_update", {"package_type=apt", "package_name=clash", "update_id=update-clash"});
  json state = waitForServer(
      [&](const json& s) {
        return !s["dependency_reports"].empty() && !logReportFor(s, dryRun["id"]).is_null();
      },
      60s, "the dry run's reports");
  const json& report = state["dependency_reports"][0]["report"];
  EXPECT_EQ(report["dependencies"], json::array());
  EXPECT_EQ(report["dry_run_result"]["success"], true);
  EXPECT_EQ(report["dry_run_result"]["stderr"], "would remove: foo, qux") << report;
  EXPECT_EQ(logReportFor(state, dryRun["id"])["stderr"], "would remove: foo, qux");

  // With a dependency, as a server may confirm one: an install, not an update.
  const json confirm =
      server().queue(id, "confirm_dependencies",
                     {"package_type=apt", "package_name=clash", "dependencies=[\"libbar-a\"]"});
  state = waitForServer([&](const json& s) { return !logReportFor(s, confirm["id"]).is_null(); },
                        60s, "the confirmation's report");
  const json refused = logReportFor(state, confirm["id"]);
  EXPECT_EQ(refused["result"], "failed") << refused;
  EXPECT_EQ(refused["exit_code"], 100);
  EXPECT_TRUE(installedOnBed("foo", "1.0"));
  EXPECT_TRUE(installedOnBed("qux", "1.0"));
  EXPECT_FALSE(installedOnBed("clash", "1.0"));
  EXPECT_FALSE(installedOnBed("libbar-a", "2.0"));

  const std::string log = agent().err();
  EXPECT_NE(log.find(" would remove: foo, qux\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Error confirming dependencies: installation failed: the install would "
                     "remove foo, qux: exit status 100\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace halvane

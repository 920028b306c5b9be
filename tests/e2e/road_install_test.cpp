// Installs on the road, with the real apt-get and dpkg on the private APT
// root: what the server hears is what the dpkg database shows afterwards.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/agent_road.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using namespace std::chrono_literals;

// The log report for the command, or null.
json logReportFor(const json& state, const std::string& commandID) {
  for (const json& received : state["log_reports"]) {
    if (received["report"]["command_id"] == commandID) return received["report"];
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

}  // namespace
}  // namespace halvane

// The agent upgrading its own package, as a server asks it to: the
// package's postinst queues a restart (systemctl --no-block try-restart), so
// systemd's SIGTERM reaches the agent while its apt-get still runs. The
// installation must run to its end, its report must reach the server, and
// only then may the agent exit; started again, it checks in as before. The
// real apt-get and dpkg on the private APT root, the built agent against the
// built halvane-devserver.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/agent_road.h"
#include "support/child_process.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using testing::AgentSandbox;
using testing::countOf;
using namespace std::chrono_literals;

json logReportFor(const json& state, const std::string& commandId) {
  for (const json& received : state["log_reports"]) {
    if (received["report"]["command_id"] == commandId) return received["report"];
  }
  return nullptr;
}

// Runs a shell script with the system's tools, whatever PATH the stubs set.
void runScript(const std::string& script, const std::string& logPath) {
  const pid_t pid = testing::spawnChild(
      {"/bin/sh", "-c", "export PATH=/usr/sbin:/usr/bin:/sbin:/bin SOURCE_DATE_EPOCH=0\n" + script},
      {}, logPath, logPath, testing::OutputFile::replace);
  const std::optional<int> status = testing::waitForChild(pid, 30s);
  ASSERT_TRUE(status.has_value() && *status == 0) << script << "\n"
                                                  << testing::readWholeFile(logPath).value_or("");
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class SelfUpgrade : public AgentRoad {
 protected:
  // halvane-agent 0.1.14 installed on the bed, 0.1.15 offered by a local
  // repository of its own.
  void addAgentPackages() {
    const std::string bed = bedFile("apt");
    runScript("set -e\nbed='" + bed +
                  "'\n"
                  "repo=$bed/self-upgrade\n"
                  "mkdir -p $repo/pkg/DEBIAN\n"
                  "printf 'Package: halvane-agent\\nVersion: 0.1.15\\nArchitecture: all\\n"
                  "Maintainer: Test <test@halvane.example>\\nDescription: the next agent\\n' "
                  "> $repo/pkg/DEBIAN/control\n"
                  "dpkg-deb --root-owner-group -Zgzip -b $repo/pkg "
                  "$repo/halvane-agent_0.1.15_all.deb >/dev/null\n"
                  "rm -r $repo/pkg\n"
                  "(cd $repo && apt-ftparchive packages . > Packages)\n"
                  "echo \"deb [trusted=yes] file:$repo ./\" >> $bed/root/etc/apt/sources.list\n"
                  "printf 'Package: halvane-agent\\nStatus: install ok installed\\n"
                  "Priority: optional\\nSection: admin\\nMaintainer: Test <test@halvane.example>\\n"
                  "Architecture: all\\nVersion: 0.1.14\\nDescription: the agent\\n\\n' "
                  ">> $bed/root/var/lib/dpkg/status\n"
                  "echo /. > $bed/root/var/lib/dpkg/info/halvane-agent.list\n",
              bedFile("self-upgrade.log"));
  }
};

TEST_F(SelfUpgrade, ASelfUpgradeIsReportedBeforeTheAgentStops) {
  ASSERT_NO_FATAL_FAILURE(addAgentPackages());
  // What the new package's postinst does through systemd: the agent, the
  // service's main process, gets SIGTERM while dpkg is still at work.
  const std::string signalled = box().root() + "/signalled";
  stubs().add("apt-get", std::string("case \" $* \" in *\" install \"*\" halvane-agent \"*)\n") +
                             "  read agent < /var/lib/ostrelle/agent.lock\n"
                             "  kill -TERM \"$agent\" && : > '" +
                             signalled +
                             "'\n"
                             "  /bin/sleep 0.2 ;;\n"
                             "esac\n"
                             "PATH=/usr/sbin:/usr/bin:/sbin:/bin exec /usr/bin/apt-get \"$@\"");
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  // The scan refreshes the index and finds the new agent; then the install.
  const json scan = server().queue(id, "scan_updates");
  const json upgrade =
      server().queue(id, "install_updates", {"package_type=apt", "package_name=halvane-agent"});
  startAgent();

  ASSERT_TRUE(waitUntil([&] { return !agent().running(); }, 90s))
      << "the agent did not stop after its upgrade\n"
      << agent().err();
  const AgentSandbox::Outcome outcome = stopAgent();
  EXPECT_TRUE(std::filesystem::exists(signalled)) << "the stub apt-get sent no SIGTERM";
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0)
      << "status " << outcome.exitStatus << " signal " << outcome.signal << "\n"
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n")) << outcome.err;

  const json state = server().show(id);
  const json report = logReportFor(state, upgrade["id"]);
  ASSERT_FALSE(report.is_null()) << "the upgrade's report did not reach the server\n"
                                 << state.dump(2);
  EXPECT_EQ(report["result"], "success") << report;
  EXPECT_EQ(report["exit_code"], 0);
  const std::string stdout = report["stdout"];
  EXPECT_NE(stdout.find("Setting up halvane-agent (0.1.15)"), std::string::npos) << stdout;
  EXPECT_TRUE(stdout.ends_with("\nPackages installed: [halvane-agent]")) << stdout;
  EXPECT_TRUE(installedOnBed("halvane-agent", "0.1.15"));
  EXPECT_EQ(countOf(outcome.err, "Processing command: install_updates"), 1u) << outcome.err;

  // Started again, as systemd does after the stop, the agent checks in with
  // the version of the binary it now runs.
  const AgentSandbox::Outcome version = runLocalCommand({"-version"});
  ASSERT_TRUE(version.exited && version.exitStatus == 0) << version.err;
  const std::string expected = version.out.substr(version.out.find(' ') + 1);
  const json before = server().show(id)["last_check_in"];
  startAgent();
  const json after = waitForServer([&](const json& s) { return s["last_check_in"] != before; }, 60s,
                                   "the restarted agent's first check-in");
  EXPECT_EQ(after["last_metrics"]["version"].get<std::string>() + "\n", expected) << after.dump(2);
  EXPECT_FALSE(logReportFor(after, scan["id"]).is_null());
}

}  // namespace
}  // namespace halvane

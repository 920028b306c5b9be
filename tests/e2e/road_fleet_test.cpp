// The road as a fleet meets it: a tool that hangs, a stop in the middle of
// an installation, a server that refuses reports for a while, and a second
// agent loop on the same host. The real apt tools on a private APT root,
// the built agent against the built halvane-devserver.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/agent_road.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using testing::AgentSandbox;
using testing::countOf;
using namespace std::chrono_literals;

constexpr const char* kOutbox = "/var/lib/ostrelle/outbox";

// The reports in `list` for the command, in the order received.
std::vector<json> reportsFor(const json& list, const std::string& commandId) {
  std::vector<json> found;
  for (const json& received : list) {
    if (received["report"]["command_id"] == commandId) found.push_back(received["report"]);
  }
  return found;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Gone, or a zombie its new parent has not reaped yet.
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.find(") Z ") != std::string::npos;
}

pid_t pidInFile(const std::string& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The inventory's `ps -e` hangs, with a helper of its own in its process
// group: at its deadline the group is ended, the report goes out without the
// process count, and the loop carries on checking in.
TEST_F(AgentRoad, AHungToolIsEndedWithItsProcessGroupAndTheLoopGoesOn) {
  const std::string fifo = box().root() + "/never-written";
  const std::string helperPid = box().root() + "/helper.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that nobody writes blocks for ever, and costs nothing.
  stubs().add("ps", "{ read x < '" + fifo + "'; } & echo $! > '" + helperPid + "'; read y < '" +
                        fifo + "'");

  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  const json state = waitForServer(
      [](const json& s) {
        return !s["system_info_reports"].empty() && !s["last_metrics"].is_null();
      },
      60s, "the system report and a check-in after the hung tool");
  EXPECT_FALSE(state["system_info_reports"][0]["report"].contains("processes"));
  ASSERT_TRUE(agent().waitForErr(" Check-in successful - no new commands\n", 30s)) << agent().err();

  const std::string log = agent().err();
  EXPECT_EQ(
      countOf(log, " ⚠️ ps timed out after 10 seconds: its process group was terminated\n"), 1u)
      << log;
  EXPECT_EQ(countOf(log, " ✓ System information updated\n"), 1u) << log;
  const pid_t helper = pidInFile(helperPid);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(waitUntil([&] { return processEnded(helper); }, 5s))
      << "the hung tool's helper " << helper << " outlived the deadline";
}

// SIGTERM while apt-get installs: the installation runs to its end with its
// output read, the result reaches the server, and the agent exits 0 without
// taking another command.
TEST_F(AgentRoad, ASigtermDuringAnInstallLetsItFinishAndReportBeforeTheAgentExits) {
  const std::string gate = box().root() + "/gate";
  stubs().add("apt-get", "if [ \"$1\" = install ]; then : > '" + gate +
                             ".started'; while [ ! -e '" + gate +
                             ".open' ]; do /bin/sleep 0.05; done; fi\n"
                             "PATH=/usr/sbin:/usr/bin:/sbin:/bin exec /usr/bin/apt-get \"$@\"");
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  // As a server would: the scan that finds the update (and refreshes the
  // index), then the install.
  const json scan = server().queue(id, "scan_updates");
  waitForServer([&](const json& s) { return !reportsFor(s["log_reports"], scan["id"]).empty(); },
                60s, "the scan's reports");
  const json install =
      server().queue(id, "install_updates", {"package_type=apt", "package_name=foo"});
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(gate + ".started"); }, 60s))
      << agent().err();
  const json later = server().queue(id, "scan_updates");

  ASSERT_EQ(::kill(agent().pid(), SIGTERM), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(agent().running()) << "the agent did not wait for the installation\n"
                                 << agent().err();
  { std::ofstream open(gate + ".open"); }
  ASSERT_TRUE(waitUntil([&] { return !agent().running(); }, 60s)) << agent().err();
  const AgentSandbox::Outcome outcome = stopAgent();
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0)
      << "status " << outcome.exitStatus << " signal " << outcome.signal << "\n"
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n")) << outcome.err;

  const json state = server().show(id);
  const std::vector<json> logs = reportsFor(state["log_reports"], install["id"]);
  ASSERT_EQ(logs.size(), 1u) << state.dump(2);
  EXPECT_EQ(logs[0]["result"], "success");
  EXPECT_EQ(logs[0]["exit_code"], 0);
  const std::string stdout = logs[0]["stdout"];
  // apt-get's output to its very end: it was read while it ran.
  EXPECT_NE(stdout.find("Setting up foo (1.1)"), std::string::npos) << stdout;
  EXPECT_TRUE(stdout.ends_with("\nPackages installed: [foo]")) << stdout;
  EXPECT_TRUE(installedOnBed("foo", "1.1"));
  // The scan queued meanwhile is still the server's to hand out.
  ASSERT_EQ(state["pending_commands"].size(), 1u) << state.dump(2);
  EXPECT_EQ(state["pending_commands"][0]["command"]["id"], later["id"]);
}

// A server that refuses update reports: the scan's log entry goes, its
// update report waits in the outbox, goes out once the server takes it again,
// and survives a restart of the agent as well. The agent's clock runs as fast
// as its sleeps, so that a report's wait before its next try passes quickly.
TEST_F(AgentRoad, RefusedReportsAreSentAgainOnceTheServerRecoversAndAfterARestart) {
  box().speedUpClock(kSleepDivisor);
  startServer({.checkInInterval = 0, .refuseReports = "updates"});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  const std::string refused =
      " Error scanning updates: failed to report updates: failed to report updates: 503 Service "
      "Unavailable - refusing these reports (--refuse-reports)\n";
  const std::string kept = " 📥 Kept the updates report of command ";

  // While the agent runs.
  const json first = server().queue(id, "scan_updates");
  ASSERT_TRUE(agent().waitForErr(refused, 60s)) << agent().err();
  ASSERT_TRUE(
      agent().waitForErr(kept + first["id"].get<std::string>() + " to send again from ", 30s))
      << agent().err();
  EXPECT_EQ(agent().listSeenDirectory(kOutbox).size(), 1u);
  json state = server().show(id);
  ASSERT_EQ(reportsFor(state["log_reports"], first["id"]).size(), 1u)
      << "the scan's log entry goes first, on its own";
  EXPECT_EQ(reportsFor(state["log_reports"], first["id"])[0]["result"], "success");
  server().restart({.checkInInterval = 0});
  state = waitForServer(
      [&](const json& s) { return !reportsFor(s["update_reports"], first["id"]).empty(); }, 60s,
      "the first scan's update report after the server recovered");
  EXPECT_EQ(reportsFor(state["update_reports"], first["id"]).size(), 1u);
  EXPECT_EQ(reportsFor(state["log_reports"], first["id"]).size(), 1u);
  // The agent removes a report once the server has answered, a moment after
  // the server holds it.
  EXPECT_TRUE(waitUntil([&] { return agent().listSeenDirectory(kOutbox).empty(); }, 10s))
      << agent().listSeenDirectory(kOutbox).size() << " report(s) left in the outbox";

  // Across a restart of the agent.
  server().restart({.checkInInterval = 0, .refuseReports = "updates"});
  const json second = server().queue(id, "scan_updates");
  ASSERT_TRUE(waitUntil([&] { return countOf(agent().err(), refused) == 2; }, 60s))
      << agent().err();
  const AgentSandbox::Outcome stopped = stopAgent();
  EXPECT_TRUE(stopped.exited && stopped.exitStatus == 0) << stopped.err;
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(box().varLibPath("ostrelle/outbox"))) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 1u) << "the outbox on disk after the stop";
  server().restart({.checkInInterval = 0});
  startAgent();
  state = waitForServer(
      [&](const json& s) { return !reportsFor(s["update_reports"], second["id"]).empty(); }, 60s,
      "the second scan's update report after the agent's restart");
  EXPECT_EQ(reportsFor(state["update_reports"], second["id"]).size(), 1u);
  EXPECT_EQ(reportsFor(state["log_reports"], second["id"]).size(), 1u);
  EXPECT_TRUE(agent().waitForErr(" 📤 Sent 1 report(s) kept from earlier attempts\n", 10s))
      << agent().err();
}

TEST_F(AgentRoad, ASecondLoopIsRefusedWhileTerminalCommandsStillWork) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  ASSERT_TRUE(agent().waitForErr(" Check-in successful", 60s)) << agent().err();

  const AgentSandbox::Outcome second = box().runBeside(agent(), {});
  EXPECT_TRUE(second.exited && second.exitStatus == 1) << second.err;
  EXPECT_NE(
      second.err.find(" Another agent loop is already running on this host (process " +
                      std::to_string(agent().pid()) + ", lock /var/lib/ostrelle/agent.lock)\n"),
      std::string::npos)
      << second.err;
  EXPECT_EQ(second.err.find("starting"), std::string::npos) << "the second loop got as far as "
                                                               "its banner";

  const AgentSandbox::Outcome status = box().runBeside(agent(), {"-status"});
  EXPECT_TRUE(status.exited && status.exitStatus == 0) << status.err;
  EXPECT_NE(status.out.find(id), std::string::npos) << status.out;
  EXPECT_TRUE(agent().running()) << agent().err();
}

}  // namespace
}  // namespace halvane

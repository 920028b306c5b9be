// The whole road of the built agent against the built halvane-devserver:
// registration, the system report and the first check-in, a server-ordered
// scan, and a dry run followed by the confirmed install, with the real apt
// tools on a private APT root.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/agent_road.h"

namespace halvane {
namespace {

using nlohmann::json;
using testing::AgentRoad;
using testing::countOf;
using namespace std::chrono_literals;

// The entry of `list` whose command_id is `id`, or null.
json reportFor(const json& list, const std::string& id) {
  // What comes back is the inner report, without the wrapper the server keeps around it, and the
  // first match wins. Each entry must hold "report" with a "command_id": on a const json,
  // operator[] does not yield null for a missing key, its behaviour is undefined.
  for (const json& received : list) {
    if (received["report"]["command_id"] == id) return received["report"];
  }
  // nullptr turns into a JSON null, so the waits below can poll with is_null() until the report
  // has arrived.
  return nullptr;
}

// The position of the first server log line for the agent's path `suffix`.
size_t firstRequest(const std::string& log, const std::string& method, const std::string& agentId,
                    const std::string& suffix) {
  // The spaces, the status and the newline pin the whole end of the line, so a request answered
  // with 401 does not count, nor does a longer path that merely begins with `suffix`. Without a
  // match the result is npos.
  return log.find(" " + method + " /api/v1/agents/" + agentId + suffix + " 200\n");
}

TEST_F(AgentRoad, RegistersReportsTheSystemChecksInAndScansWhenTold) {
  // Interval 0: after the first check-in only the (shortened) jitter is waited.
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  // Queued before the agent starts, so the command is already waiting when the agent first checks
  // in.
  const json scan = server().queue(id, "scan_updates");
  startAgent();

  const json state = waitForServer(
      [&](const json& s) {
        // The update report and the log report are separate entries in the server's state. Waiting
        // for only one of them could give a snapshot in which the other is still missing, and the
        // checks below read both from this one snapshot.
        return !reportFor(s["update_reports"], scan["id"]).is_null() &&
               !reportFor(s["log_reports"], scan["id"]).is_null();
      },
      60s, "the scan's reports");

  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname has to
  // cut it off.
  char hostname[256] = {};
  ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
  EXPECT_EQ(state["registration"]["hostname"], hostname);
  EXPECT_EQ(state["registration"]["agent_version"], "0.1.14");
  EXPECT_EQ(agentConfig()["check_in_interval"], 0);

  // The system report comes before the first check-in, which carries the metrics.
  const std::string log = server().log();
  const size_t report = firstRequest(log, "POST", id, "/system-info");
  const size_t checkIn = firstRequest(log, "GET", id, "/commands");
  // npos is the largest size_t, so a check-in that never happened would pass the comparison below.
  // Both positions must be known to exist before their order means anything.
  ASSERT_NE(report, std::string::npos) << log;
  ASSERT_NE(checkIn, std::string::npos) << log;
  EXPECT_LT(report, checkIn) << log;
  // Fatal, because taking element 0 of an empty const array is undefined.
  ASSERT_FALSE(state["system_info_reports"].empty());
  const json& info = state["system_info_reports"][0]["report"];
  EXPECT_GT(info["cpu_cores"].get<int>(), 0) << info;
  EXPECT_GT(info["memory_total"].get<int64_t>(), 0) << info;
  EXPECT_GT(info["processes"].get<int>(), 0) << info;
  const json& metrics = state["last_metrics"];
  EXPECT_EQ(metrics["version"], "0.1.14") << metrics;
  EXPECT_GT(metrics["memory_total_gb"].get<double>(), 0) << metrics;
  EXPECT_GT(metrics["disk_total_gb"].get<double>(), 0) << metrics;
  // The metrics carry metadata while a heartbeat runs, and none was ordered here.
  EXPECT_FALSE(metrics.contains("metadata")) << metrics;
  ASSERT_EQ(state["delivered_commands"].size(), 1u);
  EXPECT_EQ(state["delivered_commands"][0]["command"]["type"], "scan_updates");

  // What the bed's archive offers over its installed packages, in apt's order.
  const json updates = reportFor(state["update_reports"], scan["id"])["updates"];
  // The order counts, as the loop compares index by index. qux is offered by both archives: its
  // sources are joined with a comma and it is rated important like foo, while baz, from testbed
  // alone, stays moderate. Epochs such as "2:" remain part of the version.
  const struct {
    const char* name;
    const char* current;
    const char* available;
    const char* severity;
    const char* repository;
    const char* architecture;
  } expected[] = {
      {"baz", "2:1.0-1", "2:1.2-1", "moderate", "testbed", "amd64"},
      {"foo", "1.0", "1.1", "important", "testbed-security", "all"},
      {"qux", "1.0", "1.1", "important", "testbed,testbed-security", "all"},
  };
  // Equal sizes keep updates[i] within bounds in the loop, hence the fatal check.
  ASSERT_EQ(updates.size(), std::size(expected)) << updates.dump(2);
  for (size_t i = 0; i < std::size(expected); ++i) {
    const json& item = updates[i];
    EXPECT_EQ(item["package_type"], "apt");
    EXPECT_EQ(item["package_name"], expected[i].name);
    EXPECT_EQ(item["current_version"], expected[i].current) << expected[i].name;
    EXPECT_EQ(item["available_version"], expected[i].available) << expected[i].name;
    EXPECT_EQ(item["severity"], expected[i].severity) << expected[i].name;
    EXPECT_EQ(item["repository_source"], expected[i].repository) << expected[i].name;
    EXPECT_EQ(item["metadata"]["architecture"], expected[i].architecture) << expected[i].name;
  }

  const json scanLog = reportFor(state["log_reports"], scan["id"]);
  EXPECT_EQ(scanLog["action"], "scan_updates");
  // Scanners that are not available do not make the scan fail; they only get a line in stdout, and
  // the total is that of APT alone.
  EXPECT_EQ(scanLog["result"], "success");
  EXPECT_EQ(scanLog["exit_code"], 0);
  EXPECT_EQ(scanLog["stderr"], "");
  EXPECT_EQ(scanLog["stdout"],
            "Scan Results:\nFound 3 APT updates\nDNF scanner not available\n"
            "Docker scanner not available\nWindows Update scanner not available\n"
            "Winget scanner not available\nTotal Updates Found: 3");

  const std::string agentLog = agent().err();
  // With interval 0 the agent checks in again and again, yet the command must be processed exactly
  // once.
  EXPECT_EQ(countOf(agentLog,
                    " Processing command: scan_updates (" + scan["id"].get<std::string>() + ")\n"),
            1u)
      << agentLog;
  EXPECT_NE(agentLog.find(" ✓ Reported 3 updates to server\n"), std::string::npos) << agentLog;
  // The scanner refreshes the index itself, without sudo.
  EXPECT_TRUE(privilegedCalls().empty());

  // -status tells of the service's check-in and of the scan the server asked for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The server may hold the reports before the agent has written its state file, so the file is
  // polled; a file that is not there yet reads as empty. Running out of time does not fail here,
  // the check of the -status output does.
  while (agent().readSeenFile("/var/lib/ostrelle/service_state.json")
                 .value_or("")
                 .find("\"update_count\": 3") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  agent().stop();
  const auto status = runLocalCommand({"-status"});
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  // The ages vary from run to run, so any number of seconds will do, but the three lines must
  // follow one another directly.
  EXPECT_TRUE(std::regex_search(status.out, std::regex("\nLast Check-in: \\d+ seconds ago\n"
                                                       "Last Scan: \\d+ seconds ago\n"
                                                       "Updates Found: 3\n")))
      << status.out;
}

TEST_F(AgentRoad, ADryRunReportsTheDependenciesAndTheConfirmationInstallsThem) {
  startServer({.checkInInterval = 0});
  const std::string id = registerAgent();
  ASSERT_FALSE(id.empty());
  startAgent();
  const json dryRun = server().queue(
      id, "dry_run_update", {"package_type=apt", "package_name=bar", "update_id=update-bar-2.0"});

  json state = waitForServer(
      [&](const json& s) {
        return !s["dependency_reports"].empty() &&
               !reportFor(s["log_reports"], dryRun["id"]).is_null();
      },
      60s, "the dry run's reports");
  ASSERT_EQ(state["dependency_reports"].size(), 1u);
  // A reference into `state`, valid only until `state` takes the next snapshot. Its last use is
  // the confirmation's parameter, built before that, where dump() gives
  // dependencies=["libbar-a","libbar-b"].
  const json& dependencies = state["dependency_reports"][0]["report"];
  // Two plain strings in braces make a JSON array; pairs that each begin with a string would make
  // an object.
  const json expectedDependencies = {"libbar-a", "libbar-b"};
  EXPECT_EQ(dependencies["package_name"], "bar");
  EXPECT_EQ(dependencies["package_type"], "apt");
  EXPECT_EQ(dependencies["update_id"], "update-bar-2.0");
  EXPECT_EQ(dependencies["dependencies"], expectedDependencies);
  EXPECT_EQ(dependencies["dry_run_result"]["is_dry_run"], true);
  EXPECT_EQ(dependencies["dry_run_result"]["success"], true);
  EXPECT_EQ(dependencies["dry_run_result"]["action"], "dry_run");
  const json dryLog = reportFor(state["log_reports"], dryRun["id"]);
  EXPECT_EQ(dryLog["action"], "dry_run");
  EXPECT_EQ(dryLog["result"], "success");
  EXPECT_TRUE(
      dryLog["stdout"].get<std::string>().ends_with("\nDependencies found: [libbar-a libbar-b]"))
      << dryLog["stdout"];
  // Exactly two calls under sudo: the index is refreshed, then the install is only simulated.
  EXPECT_EQ(privilegedCalls(),
            (std::vector<std::string>{
                "apt-get update -o APT::Cmd::Pattern-Only=true",
                "apt-get install --dry-run --yes -o APT::Cmd::Pattern-Only=true bar",
            }));
  EXPECT_FALSE(installedOnBed("bar", "2.0"));

  // Confirmed as a server would: with the list the dry run reported.
  const json confirm = server().queue(id, "confirm_dependencies",
                                      {"package_type=apt", "package_name=bar",
                                       "dependencies=" + dependencies["dependencies"].dump()});
  state = waitForServer(
      [&](const json& s) { return !reportFor(s["log_reports"], confirm["id"]).is_null(); }, 60s,
      "the confirmed install's report");
  const json installLog = reportFor(state["log_reports"], confirm["id"]);
  // A confirmed install reports an empty action, where install_updates reports "update".
  EXPECT_EQ(installLog["action"], "");
  EXPECT_EQ(installLog["result"], "success");
  EXPECT_EQ(installLog["exit_code"], 0);
  EXPECT_TRUE(installLog["stdout"].get<std::string>().ends_with(
      "\nPackages installed: [bar libbar-a libbar-b]"
      "\nDependencies included: [libbar-a libbar-b]"))
      << installLog["stdout"];
  // The record goes on from the dry run, so its two calls come first again. The confirmation
  // refreshes the index once more and names the dependencies after the package; --no-remove makes
  // apt-get give up rather than remove anything, and the timeout lets it wait up to 300 seconds
  // for dpkg's lock.
  EXPECT_EQ(privilegedCalls(),
            (std::vector<std::string>{
                "apt-get update -o APT::Cmd::Pattern-Only=true",
                "apt-get install --dry-run --yes -o APT::Cmd::Pattern-Only=true bar",
                "apt-get update -o APT::Cmd::Pattern-Only=true",
                "apt-get install -y --no-remove -o APT::Cmd::Pattern-Only=true -o "
                "DPkg::Lock::Timeout=300 bar libbar-a libbar-b",
            }));
  for (const char* package : {"bar", "libbar-a", "libbar-b"}) {
    EXPECT_TRUE(installedOnBed(package, "2.0")) << package;
  }

  const std::string out = agent().out();
  // One audit line for each of the four privileged calls above, on stdout, while the agent's log
  // goes to stderr.
  EXPECT_EQ(countOf(out, "[AUDIT] Executing command: sudo "), 4u) << out;
  EXPECT_NE(out.find("/apt-get install -y --no-remove -o APT::Cmd::Pattern-Only=true -o "
                     "DPkg::Lock::Timeout=300 bar libbar-a libbar-b\n"),
            std::string::npos)
      << out;
  const std::string agentLog = agent().err();
  EXPECT_NE(agentLog.find(" ✓ Installation with dependencies completed successfully in "),
            std::string::npos)
      << agentLog;
}

}  // namespace
}  // namespace halvane

#pragma once

// A fixture for tests of the whole road: the built agent against the built
// halvane-devserver, with the real apt tools on a private APT root.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/devserver_process.h"
#include "support/sandbox.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"

namespace halvane::testing {

// Gives each test a private APT test bed (tests/testbed/apt), a PATH of
// logging stubs in front of nothing else (apt, apt-get, apt-config and dpkg-query pass
// through to the real tools on the bed, sudo runs its arguments as they
// stand, the host's probes for the metrics pass through) and an agent
// sandbox whose sleeps are 100 times shorter. The test starts the server, registers and starts the
// agent. At the end every access, refresh and admin token that the test saw
// must be absent from what the agent, the server and the server's
// subcommands printed.
class AgentRoad : public ::testing::Test {
 public:
  // How many times shorter the agent's sleeps are.
  static constexpr int kSleepDivisor = 100;

 protected:
  AgentRoad();
  void SetUp() override;
  void TearDown() override;

  // Starts halvane-devserver; throws when it does not come up.
  void startServer(DevServerProcess::Options options);
  DevServerProcess& server() { return *server_; }

  // Runs "-register -server URL" and returns the new agent identifier; an
  // empty text (and a failure) when registration did not succeed.
  std::string registerAgent();

  // Starts the agent loop in the sandbox.
  void startAgent();
  AgentSandbox::Process& agent() { return *agent_; }
  // Stops the agent loop (SIGTERM) and returns how it ended.
  AgentSandbox::Outcome stopAgent();
  AgentSandbox& box() { return box_; }
  // The stubs in front of the tools; a test may replace one after SetUp.
  const StubTools& stubs() const { return stubs_; }

  // Runs the agent once more in the same sandbox (a terminal command such as
  // -status), after the agent loop has been stopped.
  AgentSandbox::Outcome runLocalCommand(const std::vector<std::string>& args);

  // The agent's configuration file, parsed; null when missing or unreadable.
  nlohmann::json agentConfig() const;

  // Polls "show AGENT_ID" until `done` holds for the answer, at most
  // `timeout`; returns the last answer. On time-out the test fails with
  // `what`, the last answer and the agent's log.
  nlohmann::json waitForServer(const std::function<bool(const nlohmann::json&)>& done,
                               std::chrono::milliseconds timeout, const std::string& what);

  // Remembers the tokens in the server's state file and the agent's
  // configuration, for the check at the end.
  void rememberSecrets();

  // The calls that reached the stub tools through sudo, as "TOOL ARG...",
  // with the tool's full path cut down to its name.
  std::vector<std::string> privilegedCalls() const;

  // The path of a file of the APT test bed ("apt/root/var/lib/dpkg/...").
  std::string bedFile(const std::string& relative) const { return bed_.file(relative); }

  // Whether the bed's dpkg database lists the package as installed at the version.
  bool installedOnBed(const std::string& package, const std::string& version) const;

 private:
  TempDir bed_;
  std::string bedError_;  // made before the stubs hide the host's tools
  StubTools stubs_;
  AgentSandbox box_;
  std::unique_ptr<DevServerProcess> server_;
  std::optional<AgentSandbox::Process> agent_;
  std::string agentId_;
  std::string agentOutput_;  // what finished agent runs printed
  std::set<std::string> secrets_;
};

// Count of non-overlapping occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);

}  // namespace halvane::testing

#pragma once

// A fleet of built agents, each in a private mount namespace of its own (see
// testing::AgentSandbox) with a configuration that names it, all checking in
// with one server.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace halvane::fleet {

struct FleetOptions {
  int agents = 0;
  int divisor = 1;  // the agents' sleeps last this many times less
  int64_t checkInInterval = 60;
  std::string serverUrl;
  std::string agentBinary;  // empty: the built one
};

// Private and resident memory of the agents, in KiB.
struct FleetMemory {
  double meanPrivate = 0;
  long mostPrivate = 0;
  double meanResident = 0;
  int measured = 0;
};

class Fleet {
 public:
  // Starts the agents; their first sleep ends no sooner than `gate` (on the
  // wall clock), so that they go on as a fleet started in one instant.
  Fleet(const FleetOptions& options, std::chrono::system_clock::time_point gate);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  int running();
  FleetMemory memory() const;
  // How many agents' logs hold `text`, and how often in all.
  struct Mentions {
    int agents = 0;
    int times = 0;
  };
  Mentions mentions(const std::string& text) const;
  // Asks every agent to stop (SIGTERM), then waits for them.
  void stop();

 private:
  struct Member {
    std::unique_ptr<testing::AgentSandbox> box;
    std::unique_ptr<testing::AgentSandbox::Process> process;
    std::string err;  // the log, once stopped
  };
  std::vector<Member> members_;
  bool stopped_ = false;
};

}  // namespace halvane::fleet

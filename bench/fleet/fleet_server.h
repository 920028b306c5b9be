#pragma once

// The server a fleet checks in with: the test server on 127.0.0.1, answering
// by a fault script the simulation changes as it goes, and recording every
// request with what it answered.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/fleet_figures.h"
#include "support/test_server.h"

namespace halvane::fleet {

// What the server does until told otherwise.
struct Fault {
  bool refuse = false;  // the port is closed: every connection is refused
  int checkInStatus = 200;
  std::optional<int> checkInRetryAfter;
  // Access tokens handed out before are refused with 401 until renewed.
  bool tokensExpired = false;
  int renewalStatus = 200;
  std::optional<int> renewalRetryAfter;
};

class FleetServer {
 public:
  // `divisor`: how many of the fleet's seconds pass in one real second.
  explicit FleetServer(int divisor);

  std::string url() const { return server_.url(); }
  // The agent identifier of agent number `index`.
  static std::string agentId(int index);

  // The fleet's time starts at `origin` (on the steady clock).
  void startClock(std::chrono::steady_clock::time_point origin);
  // The fleet's seconds since the origin.
  double now() const;

  void setFault(const Fault& fault);

  // Everything received so far.
  std::vector<Visit> visits() const;

 private:
  testing::Reply answer(const testing::RecordedRequest& request);

  int divisor_;
  testing::TestServer server_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point origin_;
  Fault fault_;
  bool expiredBefore_ = false;     // tokensExpired of the fault before
  std::set<std::string> renewed_;  // tokens handed out since the tokens expired
  int renewals_ = 0;
  std::vector<Visit> visits_;
};

}  // namespace halvane::fleet

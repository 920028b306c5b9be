#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cache/service_state.h"
#include "client/client.h"
#include "commands/metrics_source.h"
#include "commands/scan_command.h"
#include "config/config.h"
#include "platform/base/time.h"
#include "reports/outbox.h"
#include "reports/report_sender.h"
#include "scanner/host_scanners.h"
#include "scanner/update_scanner.h"
#include "service/checkin_backoff.h"
#include "service/rapid_polling_timer.h"
#include "system/reboot_required.h"

namespace halvane::service {

// What the loop takes from outside, so that tests can drive it pass by pass
// without waiting: the production values come from productionEnvironment().
struct LoopEnvironment {
  const Clock* clock = nullptr;
  std::function<void(std::chrono::milliseconds)> sleep;
  // A whole number drawn uniformly from [low, high].
  std::function<int64_t(int64_t low, int64_t high)> randomBetween;
  commands::MetricsSource metrics;
  std::string configPath;
  // Where the loop records its last check-in and scan for -status; empty:
  // nowhere.
  std::string stateDirectory;
  // Where the host shows that it needs a reboot; none: not looked at.
  std::optional<system::RebootPaths> reboot;
  // When set, the polling interval at the end of a pass is not slept there
  // but together with the next pass's jitter, in one sleep: nothing happens
  // between the two, so the check-ins come at the same times, and the process
  // wakes once per check-in instead of twice.
  bool joinSleeps = false;
  // Whether the agent was asked to stop: a pass then starts nothing new and
  // ends early. Never, when unset.
  std::function<bool()> stopRequested;
  // Where reports wait until the server has taken them; none when empty.
  std::string outboxDirectory;
};

// The real clock, a sleep that a stop request ends, a generator seeded
// differently at every start, the host's metrics, the stop request of the
// signal handlers and the fixed configuration and outbox paths.
LoopEnvironment productionEnvironment();

// The seconds to sleep before the next check-in: 5 while rapid polling lasts,
// else the configured interval. An expired period is cleared and saved. The
// period is measured with `timer` (a fresh one measures from now).
int64_t getCurrentPollingInterval(config::Config& cfg, const Clock& clock,
                                  const std::string& configPath);
int64_t getCurrentPollingInterval(config::Config& cfg, const Clock& clock,
                                  const std::string& configPath, RapidPollingTimer& timer);

// The agent's service loop: check in, run the received commands, sleep.
class AgentLoop {
 public:
  AgentLoop(config::Config& cfg, LoopEnvironment environment, scanner::OwnedScanners scanners);
  // Its report sender points at its own client and outbox.
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Logs the start banner.
  void logBanner() const;

  // One pass: jitter, the hourly system report, the check-in (with one
  // renewal and retry on a refused token), the reports kept from earlier
  // attempts, the commands, and the sleep (with joinSleeps, the sleep is left
  // to the next pass): the polling interval, or longer while the server is
  // unreachable or shedding load (see CheckInBackoff). Every wait carries a
  // random fraction of a second besides its whole seconds, so that a fleet
  // started in the same instant spreads over the second. Once a stop is
  // requested the pass starts no further step; commands it received and did
  // not start are reported as not run. Before the check-in and after each
  // command the configuration file is read again: once it holds another
  // registration, the loop stops (superseded()) and runs none of the old
  // one's commands. An exception that escapes a step ends the pass with the
  // log line "Check-in pass failed: internal error: ..." and the polling
  // sleep.
  void runPass();

  // Whether the configuration file holds another registration now, so that
  // the loop must stop.
  bool superseded() const { return superseded_; }

  // The client in use; replaced after a token renewal.
  client::Client& apiClient() { return apiClient_; }

 private:
  void runPassSteps();
  void reportSystemInfoWhenDue();
  std::optional<model::SystemMetrics> collectMetrics();
  // The commands of a successful check-in; nullopt when the pass should end.
  std::optional<std::vector<model::Command>> checkIn(
      const std::optional<model::SystemMetrics>& metrics);
  void runCommand(const model::Command& command);
  void reportNotRun(const model::Command& command);
  void sleepPollingInterval();
  // `wait` and a random number of milliseconds below one second.
  std::chrono::milliseconds withinTheSecond(std::chrono::seconds wait) const;
  bool stopping() const;
  // False (and superseded() from now on) once the file holds another
  // registration.
  bool registrationStillOwn();
  config::Config& cfg_;
  LoopEnvironment env_;
  scanner::OwnedScanners scanners_;
  std::optional<reports::Outbox> outbox_;
  client::Client apiClient_;
  // Update, log and dependency reports, through the outbox when there is one.
  reports::ReportSender reportSender_;
  CheckInBackoff backoff_;
  std::optional<system::RebootMonitor> reboot_;
  RapidPollingTimer rapidPolling_;
  // When the system report last succeeded, on the monotonic clock; none yet.
  std::optional<Duration> lastSystemInfoUpdate_;
  cache::ServiceStateRecorder serviceState_;
  std::chrono::milliseconds pendingSleep_{0};  // the interval owed with joinSleeps
  bool superseded_ = false;
  // Spares reading an unchanged file before every check-in.
  config::RegistrationSeen registrationSeen_;
};

// The service loop; runs until SIGTERM or SIGINT asks it to stop, then
// returns the exit status (0), or until the configuration file holds another
// registration (1). Ends the process with status 1 when another loop already
// runs on the host.
int runAgent(config::Config& cfg);

}  // namespace halvane::service

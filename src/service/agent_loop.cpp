#include "service/agent_loop.h"

#include <csignal>
#include <random>
#include <utility>

#include "commands/command_dispatch.h"
#include "model/agent_version.h"
#include "platform/base/memory.h"
#include "platform/http/http_url.h"
#include "platform/os/exception_barrier.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "platform/os/service_manager.h"
#include "platform/os/stop_signal.h"
#include "service/agent_lock.h"
#include "service/constants.h"
#include "service/registration.h"
#include "service/system_report.h"

namespace halvane::service {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr int64_t kRapidPollingInterval = 5;
constexpr int64_t kMaxJitterSeconds = 29;
constexpr auto kSystemReportPeriod = hours(1);

const std::string kRule(66, '=');

}  // namespace

LoopEnvironment productionEnvironment() {
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return LoopEnvironment{
      .clock = &systemClock(),
      .sleep = [](milliseconds wait) { (void)sleepUnlessStopped(wait); },
      .randomBetween =
          [generator](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(*generator);
          },
      .metrics = commands::hostMetrics(),
      .configPath = kConfigPath,
      .stateDirectory = kCacheDirectory,
      .reboot = system::RebootPaths{},
      .joinSleeps = true,
      .stopRequested = [] { return stopRequested(); },
      .outboxDirectory = kOutboxDirectory,
  };
}

int64_t getCurrentPollingInterval(config::Config& cfg, const Clock& clock,
                                  const std::string& configPath) {
  RapidPollingTimer fresh;
  return getCurrentPollingInterval(cfg, clock, configPath, fresh);
}

int64_t getCurrentPollingInterval(config::Config& cfg, const Clock& clock,
                                  const std::string& configPath, RapidPollingTimer& timer) {
  const Duration left = cfg.rapidPollingEnabled ? timer.remaining(cfg, clock) : Duration::zero();
  if (cfg.rapidPollingEnabled && left > Duration::zero()) return kRapidPollingInterval;
  if (cfg.rapidPollingEnabled && left < Duration::zero()) {
    cfg.rapidPollingEnabled = false;
    cfg.rapidPollingUntil = Timestamp{};
    if (auto saved = cfg.saveChange(configPath, config::Config::Change::rapidPolling); !saved) {
      log::warning("Warning: Failed to cleanup expired rapid polling mode: {}",
                   saved.error().message);
    }
  }
  return cfg.checkInInterval;
}

AgentLoop::AgentLoop(config::Config& cfg, LoopEnvironment environment,
                     scanner::OwnedScanners scanners)
    : cfg_(cfg),
      env_(std::move(environment)),
      scanners_(std::move(scanners)),
      apiClient_(cfg.serverUrl, cfg.token),
      reportSender_(apiClient_),
      backoff_(env_.randomBetween),
      serviceState_(env_.stateDirectory, *env_.clock) {
  if (env_.reboot) reboot_.emplace(*env_.reboot);
  if (!env_.outboxDirectory.empty()) {
    // Kept reports belong to this registration; those of another are dropped.
    const reports::ReportOwner owner{.serverUrl = cfg.serverUrl, .agentId = cfg.agentId};
    if (auto opened = reports::Outbox::open(env_.outboxDirectory, owner, *env_.clock)) {
      outbox_.emplace(std::move(*opened));
    } else {
      log::warning("⚠️ Reports will not be kept for sending again: {}", opened.error().message);
    }
  }
  if (outbox_) reportSender_.keepIn(&*outbox_);
}

bool AgentLoop::stopping() const {
  return superseded_ || (env_.stopRequested && env_.stopRequested());
}

bool AgentLoop::registrationStillOwn() {
  if (superseded_) return false;
  const std::optional<config::Config> other =
      config::otherRegistrationIn(env_.configPath, cfg_, &registrationSeen_);
  if (!other) return true;
  // Registered again (or edited) behind the loop's back: whatever it would
  // do from here, with the old identity, the new one would pay for.
  superseded_ = true;
  log::error(
      "❌ Stopping: {} holds another registration now (agent {} at {}); start the agent again "
      "to run with it",
      env_.configPath, other->agentId.toString(), redactedUrl(other->serverUrl));
  return false;
}

void AgentLoop::logBanner() const {
  log::info("🚩 Halvane Agent v{} starting...", model::kAgentVersion);
  log::info(kRule);
  log::info("📋 AGENT ID: {}", cfg_.agentId.toString());
  log::info("🌐 SERVER: {}", redactedUrl(cfg_.serverUrl));
  log::info("⏱️  CHECK-IN INTERVAL: {}s", cfg_.checkInInterval);
  log::info(kRule);
  log::info("💡 Tip: Use this Agent ID to identify this agent in the web UI");
  log::info("");
}

void AgentLoop::runPass() {
  try {
    runPassSteps();
  } catch (...) {
    // A fault outside the commands (the metrics, the inventory, a reader of
    // the server's answer) ends this pass alone; the next comes after the
    // usual wait.
    log::error("Check-in pass failed: {}", internalError().message);
    if (!stopping()) sleepPollingInterval();
  }
}

void AgentLoop::runPassSteps() {
  const milliseconds owed = std::exchange(pendingSleep_, milliseconds(0));
  env_.sleep(owed + withinTheSecond(seconds(env_.randomBetween(0, kMaxJitterSeconds))));
  if (stopping() || !registrationStillOwn()) return;
  reportSystemInfoWhenDue();
  if (stopping()) return;
  feedWatchdog();

  log::info("Checking in with server... (Agent v{})", model::kAgentVersion);
  const std::optional<model::SystemMetrics> metrics = collectMetrics();
  // Metrics cut short by the stop would tell the server nonsense.
  if (stopping()) return;
  const auto commands = checkIn(metrics);
  if (commands) {
    backoff_.succeeded();
    serviceState_.checkedIn();
    if (commands->empty()) {
      log::info("Check-in successful - no new commands");
    } else {
      log::info("Check-in successful - received {} command(s)", commands->size());
    }
    // The server answers: the time to send what earlier attempts could not.
    reportSender_.deliverPending(cfg_.agentId);
    for (const model::Command& command : *commands) {
      feedWatchdog();
      // The old registration's commands: neither run nor answered.
      if (superseded_) break;
      if (stopping()) {
        reportNotRun(command);
      } else {
        runCommand(command);
        (void)registrationStillOwn();
      }
    }
    // A scan or an installation leaves freed memory behind for the idle time to come.
    if (!commands->empty()) releaseFreedMemory();
  }
  if (stopping()) return;
  sleepPollingInterval();
}

void AgentLoop::reportSystemInfoWhenDue() {
  // Measured on the monotonic clock: a wall clock set back a day must not
  // hold the report back for a day.
  const Duration now = env_.clock->monotonic();
  if (lastSystemInfoUpdate_ && now - *lastSystemInfoUpdate_ < kSystemReportPeriod) return;
  log::info("Updating detailed system information...");
  // An inventory cut short by a stop is not sent.
  const InventorySource inventory = [this](std::string_view version,
                                           const Clock& clock) -> Result<system::SystemInfo> {
    auto info = system::getSystemInfo(version, clock);
    if (stopping()) return fail("the agent is shutting down");
    return info;
  };
  if (auto reported = reportSystemInfo(apiClient_, cfg_, *env_.clock, inventory); !reported) {
    log::error("Failed to report system info: {}", reported.error().message);
    return;
  }
  lastSystemInfoUpdate_ = env_.clock->monotonic();
  log::info("✓ System information updated");
}

std::optional<model::SystemMetrics> AgentLoop::collectMetrics() {
  auto collected = env_.metrics();
  if (!collected) return std::nullopt;
  model::SystemMetrics metrics = commands::checkInMetrics(*collected);
  if (cfg_.rapidPollingEnabled) {
    const Duration left = rapidPolling_.remaining(cfg_, *env_.clock);
    if (left > Duration::zero()) {
      const int64_t minutesLeft = std::chrono::duration_cast<minutes>(left).count();
      metrics.metadata =
          json::Object{{"rapid_polling_enabled", true},
                       {"rapid_polling_until", formatRfc3339Seconds(cfg_.rapidPollingUntil)},
                       {"rapid_polling_duration_minutes", minutesLeft}};
    } else {
      // Over: cleared here in memory; the file follows with the next save.
      cfg_.rapidPollingEnabled = false;
      cfg_.rapidPollingUntil = Timestamp{};
    }
  }
  if (reboot_) commands::addRebootState(reboot_->check(), metrics);
  return metrics;
}

std::optional<std::vector<model::Command>> AgentLoop::checkIn(
    const std::optional<model::SystemMetrics>& metrics) {
  auto first = apiClient_.getCommands(cfg_.agentId, metrics);
  if (first) return std::move(*first);

  TokenRenewal renewal = renewTokenIfNeeded(cfg_, first.error(), env_.configPath);
  switch (renewal.outcome) {
    case TokenRenewal::Outcome::notAttempted:
      log::error("Check-in unsuccessful: {}", first.error().message);
      backoff_.failed(apiClient_.lastAnswer());
      return std::nullopt;
    case TokenRenewal::Outcome::failed: {
      // A named copy: clang 14 runs the destructor of a temporary made in this
      // case at the end of the switch even when another case was taken.
      const Error error = renewal.error.value_or(Error{});
      log::error("Check-in unsuccessful and token renewal failed: {}", error.message);
      // The renewal's answer paces the next attempt: a fleet whose tokens ran
      // out during an outage must not press a renewal endpoint that is down.
      if (renewal.answer) {
        backoff_.failed(*renewal.answer, CheckInBackoff::Attempt::tokenRenewal);
      } else {
        backoff_.failed(apiClient_.lastAnswer());
      }
      return std::nullopt;
    }
    case TokenRenewal::Outcome::renewed:
      break;
  }
  log::info("🔄 Retrying check-in with renewed token...");
  apiClient_ = std::move(*renewal.client);
  auto second = apiClient_.getCommands(cfg_.agentId, metrics);
  if (!second) {
    log::error("Check-in unsuccessful even after token renewal: {}", second.error().message);
    backoff_.failed(apiClient_.lastAnswer());
    return std::nullopt;
  }
  return std::move(*second);
}

void AgentLoop::runCommand(const model::Command& command) {
  log::info("Processing command: {} ({})", command.type, command.id);
  const scanner::ScannerSet scanners = scanners_.view();
  const commands::HeartbeatContext heartbeat{.configPath = env_.configPath,
                                             .clock = *env_.clock,
                                             .metrics = env_.metrics,
                                             .reboot = reboot_ ? &*reboot_ : nullptr};
  commands::CommandContext context{
      .apiClient = apiClient_,
      .reportSender = reportSender_,
      .cfg = cfg_,
      .scanners = scanners,
      .heartbeat = heartbeat,
      .onScanned = [this](size_t found) { serviceState_.scanned(static_cast<int64_t>(found)); }};
  commands::dispatchCommand(context, command);
  // An install may leave the host needing a reboot (or, on RPM hosts, the
  // tools must be asked again).
  if (reboot_ && (command.type == "install_updates" || command.type == "confirm_dependencies"))
    reboot_->packagesChanged();
}

void AgentLoop::reportNotRun(const model::Command& command) {
  if (!commands::isDispatchedType(command.type)) return;
  log::info("Not running command: {} ({}) - the agent is stopping", command.type, command.id);
  const model::LogReport entry{
      .commandId = command.id,
      .action = command.type,
      .result = "failed",
      .stdoutText = "",
      .stderrText = "not run: the agent stopped before the command started",
      .exitCode = 1,
      .durationSeconds = 0};
  if (auto sent = reportSender_.sendLog(cfg_.agentId, entry); !sent.status) {
    sent.logFailure(
        fmt::format("Failed to report the command as not run: {}", sent.status.error().message));
  }
}

void AgentLoop::sleepPollingInterval() {
  const seconds wait = backoff_.nextWait(
      seconds(getCurrentPollingInterval(cfg_, *env_.clock, env_.configPath, rapidPolling_)));
  if (wait <= seconds(0)) return;  // no interval: no sleep at all
  if (env_.joinSleeps) {
    pendingSleep_ = withinTheSecond(wait);
  } else {
    env_.sleep(withinTheSecond(wait));
  }
}

milliseconds AgentLoop::withinTheSecond(seconds wait) const {
  constexpr int64_t kLastMillisecond = 999;
  return wait + milliseconds(env_.randomBetween(0, kLastMillisecond));
}

namespace {

const char* signalName(int number) {
  return number == SIGINT ? "SIGINT" : "SIGTERM";
}

// One loop per host: a second would run every command twice, and the two
// would renew each other's tokens away. Ends the process when another
// process holds the lock; runs on without it (and says so) when it cannot be
// made.
LockAttempt takeLoopLock() {
  LockAttempt attempt = takeAgentLock(kLoopLockPath);
  if (attempt.busy) log::fatal(lockHeldMessage(attempt, kLoopLockPath));
  if (attempt.error) {
    log::warning("⚠️ Running without the lock that keeps a second agent loop out: {}",
                 attempt.error->message);
  }
  return attempt;
}

}  // namespace

int runAgent(config::Config& cfg) {
  adoptServiceManager();
  if (auto handled = handleStopSignals(StopMode::graceful); !handled) {
    log::warning("⚠️ {}", handled.error().message);
  }
  const LockAttempt lock = takeLoopLock();  // held until the end
  AgentLoop loop(cfg, productionEnvironment(), scanner::hostScanners());
  loop.logBanner();
  if (auto told = notifyServiceManager("READY=1"); !told) {
    log::warning("⚠️ {}", told.error().message);
  }
  while (!stopRequested() && !loop.superseded())
    loop.runPass();
  (void)notifyServiceManager("STOPPING=1");
  if (loop.superseded()) return 1;
  log::info("🛑 Received {} - agent stopped", signalName(stopSignal()));
  return 0;
}

}  // namespace halvane::service

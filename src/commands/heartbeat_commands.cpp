#include "commands/heartbeat_commands.h"

#include <cmath>

#include "platform/os/log.h"

namespace halvane::commands {
namespace {

constexpr int64_t kDefaultMinutes = 10;

// Saves, reports and announces the new rapid-polling state.
void announce(client::Client& apiClient, reports::ReportSender& reportSender, config::Config& cfg,
              const std::string& commandId, const HeartbeatContext& context,
              const std::string& action, const std::string& stdoutText, const char* reportFailure,
              json::Object metadata) {
  if (auto saved = cfg.saveChange(context.configPath, config::Config::Change::rapidPolling);
      !saved) {
    log::warning("[Heartbeat] Warning: Failed to save config: {}", saved.error().message);
  }
  const model::LogReport entry{.commandId = commandId,
                               .action = action,
                               .result = "success",
                               .stdoutText = stdoutText,
                               .stderrText = "",
                               .exitCode = 0,
                               .durationSeconds = 0};
  if (auto sent = reportSender.sendLog(cfg.agentId, entry); !sent.status) {
    sent.logFailure(fmt::format("[Heartbeat] {}: {}", reportFailure, sent.status.error().message));
  }

  log::info("[Heartbeat] Sending immediate check-in to update status");
  auto metrics = context.metrics();
  if (!metrics) {
    log::error("[Heartbeat] Failed to get system metrics for immediate check-in: {}",
               metrics.error().message);
    return;
  }
  model::SystemMetrics body = checkInMetrics(*metrics);
  if (context.reboot != nullptr) addRebootState(context.reboot->check(), metadata);
  body.metadata = std::move(metadata);
  // Only the outcome matters: commands in the answer wait for the next check-in.
  if (auto checkedIn = apiClient.getCommands(cfg.agentId, body); !checkedIn) {
    log::error("[Heartbeat] Failed to send immediate check-in: {}", checkedIn.error().message);
  } else {
    log::info("[Heartbeat] Immediate check-in sent successfully");
  }
}

}  // namespace

int64_t heartbeatMinutes(const Params& params) {
  if (!params) return kDefaultMinutes;
  const auto it = params->find("duration_minutes");
  if (it == params->end() || !it->second.is_number()) return kDefaultMinutes;
  const double minutes = std::trunc(it->second.get<double>());
  if (std::isnan(minutes)) return kDefaultMinutes;
  if (minutes > static_cast<double>(kMaxHeartbeatMinutes)) return kMaxHeartbeatMinutes;
  if (minutes < -static_cast<double>(kMaxHeartbeatMinutes)) return -kMaxHeartbeatMinutes;
  return static_cast<int64_t>(minutes);
}

Status handleEnableHeartbeat(client::Client& apiClient, reports::ReportSender& reportSender,
                             config::Config& cfg, const std::string& commandId,
                             const Params& params, const HeartbeatContext& context) {
  const int64_t minutes = heartbeatMinutes(params);
  const Timestamp until = (context.clock.now() + std::chrono::minutes(minutes)).toLocal();
  const std::string untilText = formatRfc3339Seconds(until);
  log::info("[Heartbeat] Enabling rapid polling for {} minutes (expires: {})", minutes, untilText);
  cfg.rapidPollingEnabled = true;
  cfg.rapidPollingUntil = until;
  announce(apiClient, reportSender, cfg, commandId, context, "enable_heartbeat",
           fmt::format("Heartbeat enabled for {} minutes", minutes),
           "Failed to report heartbeat enable",
           json::Object{{"rapid_polling_enabled", true}, {"rapid_polling_until", untilText}});
  log::info("[Heartbeat] Rapid polling enabled successfully");
  return {};
}

Status handleDisableHeartbeat(client::Client& apiClient, reports::ReportSender& reportSender,
                              config::Config& cfg, const std::string& commandId,
                              const HeartbeatContext& context) {
  log::info("[Heartbeat] Disabling rapid polling");
  cfg.rapidPollingEnabled = false;
  cfg.rapidPollingUntil = Timestamp{};
  announce(apiClient, reportSender, cfg, commandId, context, "disable_heartbeat",
           "Heartbeat disabled", "Failed to report heartbeat disable",
           json::Object{{"rapid_polling_enabled", false}, {"rapid_polling_until", ""}});
  log::info("[Heartbeat] Rapid polling disabled successfully");
  return {};
}

}  // namespace halvane::commands

#pragma once

#include <string>

#include "client/client.h"
#include "commands/command_params.h"
#include "commands/metrics_source.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "reports/report_sender.h"

namespace halvane::commands {

// What the heartbeat handlers need besides the client and the configuration.
struct HeartbeatContext {
  const std::string& configPath;
  const Clock& clock;
  const MetricsSource& metrics;
  // Whether the host needs a reboot, for the immediate check-in too; none:
  // not looked at.
  system::RebootMonitor* reboot = nullptr;
};

// The longest rapid-polling period, in minutes, either way: the largest whose
// length in nanoseconds fits a signed 64-bit count. Longer requests are cut
// to it.
inline constexpr int64_t kMaxHeartbeatMinutes = 153'722'867;

// The period a "duration_minutes" parameter asks for: a JSON number truncated
// toward zero and kept within kMaxHeartbeatMinutes; 10 when the parameter is
// missing or not a number.
int64_t heartbeatMinutes(const Params& params);

// Carries out "enable_heartbeat": rapid polling until now + the duration,
// saved, reported, and announced by an immediate check-in. Never fails: every
// failure inside is logged and passed over.
Status handleEnableHeartbeat(client::Client& apiClient, reports::ReportSender& reportSender,
                             config::Config& cfg, const std::string& commandId,
                             const Params& params, const HeartbeatContext& context);

// Carries out "disable_heartbeat" the same way. Never fails.
Status handleDisableHeartbeat(client::Client& apiClient, reports::ReportSender& reportSender,
                              config::Config& cfg, const std::string& commandId,
                              const HeartbeatContext& context);

}  // namespace halvane::commands

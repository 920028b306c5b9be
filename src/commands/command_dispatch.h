#pragma once

#include <functional>
#include <string_view>

#include "client/client.h"
#include "commands/heartbeat_commands.h"
#include "commands/scan_command.h"
#include "config/config.h"
#include "reports/report_sender.h"

namespace halvane::commands {

// What a command handler may use.
struct CommandContext {
  client::Client& apiClient;
  reports::ReportSender& reportSender;
  config::Config& cfg;
  const scanner::ScannerSet& scanners;
  const HeartbeatContext& heartbeat;
  // Told the number of updates after each scan that succeeded; may be empty.
  std::function<void(size_t updates)> onScanned;
};

// Runs one command by its exact type and logs the error its handler returns;
// unknown types are logged and not run. An exception that escapes the
// handler is its command's failure: reported to the server as "failed" with
// stderr "internal error: ...", and logged like a returned error.
void dispatchCommand(CommandContext& context, const model::Command& command);

// Whether the type has a handler (and so a report the server waits for).
bool isDispatchedType(std::string_view type);

}  // namespace halvane::commands

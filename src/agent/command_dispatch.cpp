#include "agent/command_dispatch.h"

#include <string_view>

#include "agent/dependency_commands.h"
#include "agent/install_command.h"
#include "platform/exception_barrier.h"
#include "platform/log.h"

namespace halvane::agent {
namespace {

// Handlers take the parameters read from the command's text.
using Handler = Status (*)(CommandContext&, const client::Command&, const Params& params);

// The handlers are lambdas without captures, which convert to plain function pointers and let the
// table be constexpr. Whatever a handler needs must therefore come through its arguments.
struct Route {
  std::string_view type;
  Handler handler;
  std::string_view errorPrefix;  // followed by the handler's error
};

// Command types are matched exactly, letter case included.
constexpr Route kRoutes[] = {
    {"scan_updates",
     [](CommandContext& c, const client::Command& cmd, const Params&) -> Status {
       auto found = handleScanUpdates(c.apiClient, c.cfg, c.scanners, cmd.id, c.heartbeat.clock);
       if (!found) return std::unexpected(found.error());
       // Reached only after a scan that succeeded. The test is needed because calling an empty
       // std::function throws.
       if (c.onScanned) c.onScanned(*found);
       return {};
     },
     "Error scanning updates: "},
    {"install_updates",
     [](CommandContext& c, const client::Command& cmd, const Params& params) {
       return handleInstallUpdates(c.apiClient, c.cfg, cmd.id, params);
     },
     "Error installing updates: "},
    {"dry_run_update",
     [](CommandContext& c, const client::Command& cmd, const Params& params) {
       return handleDryRunUpdate(c.apiClient, c.cfg, cmd.id, params);
     },
     "Error dry running update: "},
    {"confirm_dependencies",
     [](CommandContext& c, const client::Command& cmd, const Params& params) {
       return handleConfirmDependencies(c.apiClient, c.cfg, cmd.id, params);
     },
     "Error confirming dependencies: "},
    {"enable_heartbeat",
     [](CommandContext& c, const client::Command& cmd, const Params& params) {
       return handleEnableHeartbeat(c.apiClient, c.cfg, cmd.id, params, c.heartbeat);
     },
     "[Heartbeat] Error enabling heartbeat: "},
    {"disable_heartbeat",
     [](CommandContext& c, const client::Command& cmd, const Params&) {
       return handleDisableHeartbeat(c.apiClient, c.cfg, cmd.id, c.heartbeat);
     },
     "[Heartbeat] Error disabling heartbeat: "},
};

// The server waits for a result of every command it handed out: a handler
// that could not send its own gets this one.
void reportFailure(CommandContext& context, const client::Command& command, const Error& error) {
  const client::LogReport entry{.commandId = command.id,
                                .action = command.type,
                                .result = "failed",
                                .stdoutText = "",
                                .stderrText = error.message,
                                .exitCode = 1,
                                .durationSeconds = 0};
  if (auto sent = context.apiClient.reportLog(context.cfg.agentId, entry); !sent) {
    log::error("Failed to report the command's failure: {}", sent.error().message);
  }
}

}  // namespace

bool isDispatchedType(std::string_view type) {
  for (const Route& route : kRoutes) {
    if (route.type == type) return true;
  }
  return false;
}

void dispatchCommand(CommandContext& context, const client::Command& command) {
  for (const Route& route : kRoutes) {
    if (route.type != command.type) continue;
    Status done;
    try {
      auto params = readParams(command.params);
      done = params ? route.handler(context, command, *params)
                    : Status(std::unexpected(params.error()));
    } catch (...) {
      // A fault in a handler fails its command alone; the loop goes on.
      done = std::unexpected(internalError());
      reportFailure(context, command, done.error());
    }
    if (!done) log::error("{}{}", route.errorPrefix, done.error().message);
    // What the outbox did with a report the handler left unmentioned (an
    // update list it returned as its error) follows the handler's lines.
    context.apiClient.logReportNote();
    return;
  }
  if (command.type == "collect_specs") {
    log::info("Spec collection not yet implemented");
    return;
  }
  log::warning("Unknown command type: {}", command.type);
}

}  // namespace halvane::agent

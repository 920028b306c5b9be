#include "commands/command_dispatch.h"

#include <string_view>

#include "commands/dependency_commands.h"
#include "commands/install_command.h"
#include "platform/os/exception_barrier.h"
#include "platform/os/log.h"

namespace halvane::commands {
namespace {

// Handlers take the parameters read from the command's text.
using Handler = CommandResult<> (*)(CommandContext&, const model::Command&, const Params& params);

struct Route {
  std::string_view type;
  Handler handler;
  std::string_view errorPrefix;  // followed by the handler's error
};

// Command types are matched exactly, letter case included.
constexpr Route kRoutes[] = {
    {"scan_updates",
     [](CommandContext& c, const model::Command& cmd, const Params&) -> CommandResult<> {
       auto found = handleScanUpdates(c.reportSender, c.cfg, c.scanners, cmd.id, c.heartbeat.clock);
       if (!found.result) return {std::unexpected(found.result.error()), found.reportNote};
       if (c.onScanned) c.onScanned(*found.result);
       return {};
     },
     "Error scanning updates: "},
    {"install_updates",
     [](CommandContext& c, const model::Command& cmd, const Params& params) -> CommandResult<> {
       return {handleInstallUpdates(c.reportSender, c.cfg, cmd.id, params)};
     },
     "Error installing updates: "},
    {"dry_run_update",
     [](CommandContext& c, const model::Command& cmd, const Params& params) {
       return handleDryRunUpdate(c.reportSender, c.cfg, cmd.id, params);
     },
     "Error dry running update: "},
    {"confirm_dependencies",
     [](CommandContext& c, const model::Command& cmd, const Params& params) -> CommandResult<> {
       return {handleConfirmDependencies(c.reportSender, c.cfg, cmd.id, params)};
     },
     "Error confirming dependencies: "},
    {"enable_heartbeat",
     [](CommandContext& c, const model::Command& cmd, const Params& params) -> CommandResult<> {
       return {
           handleEnableHeartbeat(c.apiClient, c.reportSender, c.cfg, cmd.id, params, c.heartbeat)};
     },
     "[Heartbeat] Error enabling heartbeat: "},
    {"disable_heartbeat",
     [](CommandContext& c, const model::Command& cmd, const Params&) -> CommandResult<> {
       return {handleDisableHeartbeat(c.apiClient, c.reportSender, c.cfg, cmd.id, c.heartbeat)};
     },
     "[Heartbeat] Error disabling heartbeat: "},
};

// The server waits for a result of every command it handed out: a handler
// that could not send its own gets this one. What the outbox did with it, when
// it failed, follows the handler's error line.
std::optional<reports::ReportNote> reportFailure(CommandContext& context,
                                                 const model::Command& command,
                                                 const Error& error) {
  const model::LogReport entry{.commandId = command.id,
                               .action = command.type,
                               .result = "failed",
                               .stdoutText = "",
                               .stderrText = error.message,
                               .exitCode = 1,
                               .durationSeconds = 0};
  auto sent = context.reportSender.sendLog(context.cfg.agentId, entry);
  if (!sent.status) {
    log::error("Failed to report the command's failure: {}", sent.status.error().message);
  }
  return std::move(sent.note);
}

}  // namespace

bool isDispatchedType(std::string_view type) {
  for (const Route& route : kRoutes) {
    if (route.type == type) return true;
  }
  return false;
}

void dispatchCommand(CommandContext& context, const model::Command& command) {
  for (const Route& route : kRoutes) {
    if (route.type != command.type) continue;
    CommandResult<> done;
    try {
      auto params = readParams(command.params);
      done = params ? route.handler(context, command, *params)
                    : CommandResult<>{std::unexpected(params.error())};
    } catch (...) {
      // A fault in a handler fails its command alone; the loop goes on.
      done = CommandResult<>{std::unexpected(internalError())};
      done.reportNote = reportFailure(context, command, done.result.error());
    }
    if (!done.result) log::error("{}{}", route.errorPrefix, done.result.error().message);
    // What the outbox did with a report the handler left unmentioned (an
    // update list it returned as its error) follows the handler's lines.
    if (done.reportNote) log::write(done.reportNote->severity, done.reportNote->text);
    return;
  }
  if (command.type == "collect_specs") {
    log::info("Spec collection not yet implemented");
    return;
  }
  log::warning("Unknown command type: {}", command.type);
}

}  // namespace halvane::commands

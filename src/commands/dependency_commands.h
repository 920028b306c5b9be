#pragma once

#include <string>

#include "commands/command_params.h"
#include "commands/command_result.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "reports/report_sender.h"

namespace halvane::commands {

// Carries out "dry_run_update": simulates installing the package, reports the
// packages it would add as a dependency report, then a log entry. Fails
// before anything runs on missing parameters (a text `update_id` included),
// an unknown type or an unavailable installer; with "dry run failed: ..." when
// the simulation fails; with "failed to report dependencies: ..." when the
// report is refused (with what the outbox did with the log entry kept behind
// it, if anything, as the report note).
CommandResult<> handleDryRunUpdate(reports::ReportSender& reportSender, const config::Config& cfg,
                                   const std::string& commandId, const Params& params);

// Carries out "confirm_dependencies": installs the package together with the
// confirmed dependencies (or updates it alone when there are none) and reports
// the outcome as a log entry. Fails with "installation failed: ..." when the
// installer fails.
Status handleConfirmDependencies(reports::ReportSender& reportSender, const config::Config& cfg,
                                 const std::string& commandId, const Params& params);

}  // namespace halvane::commands

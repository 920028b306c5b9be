#pragma once

#include <string>

#include "commands/command_params.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "reports/report_sender.h"

namespace halvane::commands {

// Carries out "install_updates": updates the named package, installs the
// packages named by the other text parameters, or upgrades everything, and
// reports the outcome as a log entry. Fails before anything runs on missing
// parameters, an unknown package type or an unavailable installer, and with
// "installation failed: ..." when the installer fails.
Status handleInstallUpdates(reports::ReportSender& reportSender, const config::Config& cfg,
                            const std::string& commandId, const Params& params);

}  // namespace halvane::commands

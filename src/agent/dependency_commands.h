#pragma once

#include <string>

#include "agent/command_params.h"
#include "client/client.h"
#include "config/config.h"
#include "platform/base/error.h"

namespace halvane::agent {

// Carries out "dry_run_update": simulates installing the package, reports the
// packages it would add as a dependency report, then a log entry. Fails
// before anything runs on missing parameters (a text `update_id` included),
// an unknown type or an unavailable installer; with "dry run failed: ..." when
// the simulation fails; with "failed to report dependencies: ..." when the
// report is refused.
Status handleDryRunUpdate(client::Client& apiClient, const config::Config& cfg,
                          const std::string& commandId, const Params& params);

// Carries out "confirm_dependencies": installs the package together with the
// confirmed dependencies (or updates it alone when there are none) and reports
// the outcome as a log entry. Fails with "installation failed: ..." when the
// installer fails.
Status handleConfirmDependencies(client::Client& apiClient, const config::Config& cfg,
                                 const std::string& commandId, const Params& params);

}  // namespace halvane::agent

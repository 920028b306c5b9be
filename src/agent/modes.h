#pragma once

// The modes the entry chooses from; each lives in its own file.

#include <string>

#include "agent/registration.h"  // registerAgent
#include "config/config.h"
#include "platform/base/error.h"

namespace halvane::agent {

// The local terminal commands; they never contact the server.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat);
Status handleStatusCommand(const config::Config& cfg);
Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat);

// The service loop; runs until SIGTERM or SIGINT asks it to stop, then
// returns the exit status (0), or until the configuration file holds another
// registration (1). Ends the process with status 1 when another loop already
// runs on the host.
int runAgent(config::Config& cfg);

}  // namespace halvane::agent

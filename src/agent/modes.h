#pragma once

// The modes the entry chooses from; each lives in its own file.

#include <string>

#include "agent/registration.h"  // registerAgent
#include "config/config.h"
#include "platform/error.h"

namespace halvane::agent {

// The local terminal commands; they never contact the server.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat);
Status handleStatusCommand(const config::Config& cfg);
Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat);

// The service loop; runs until the process is killed.
[[noreturn]] void runAgent(config::Config& cfg);

}  // namespace halvane::agent

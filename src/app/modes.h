#pragma once

// The modes the entry chooses from; each lives in its own file.

#include <string>

#include "config/config.h"
#include "platform/base/error.h"

namespace halvane::app {

// The local terminal commands; they never contact the server.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat);
Status handleStatusCommand(const config::Config& cfg);
Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat);

}  // namespace halvane::app

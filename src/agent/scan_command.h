#pragma once

#include <string>

#include "agent/host_scanners.h"
#include "client/client.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"

namespace halvane::agent {

// Carries out "scan_updates": runs every available scanner, reports a summary
// log entry and then, when anything was found, the update list. Returns the
// number of updates found. Fails with "failed to report updates: ..." when
// the list is refused, or "all scanners failed: ..." when a scanner failed
// and nothing was found.
Result<size_t> handleScanUpdates(client::Client& apiClient, const config::Config& cfg,
                                 const ScannerSet& scanners, const std::string& commandId,
                                 const Clock& clock = systemClock());

}  // namespace halvane::agent

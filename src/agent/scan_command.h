#pragma once

#include <string>

#include "agent/command_result.h"
#include "agent/host_scanners.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "reports/report_sender.h"

namespace halvane::agent {

// Carries out "scan_updates": runs every available scanner, reports a summary
// log entry and then, when anything was found, the update list. Returns the
// number of updates found. Fails with "failed to report updates: ..." when
// the list is refused (with what the outbox did with it as the report note),
// or "all scanners failed: ..." when a scanner failed and nothing was found.
CommandResult<size_t> handleScanUpdates(reports::ReportSender& reportSender,
                                        const config::Config& cfg, const ScannerSet& scanners,
                                        const std::string& commandId,
                                        const Clock& clock = systemClock());

}  // namespace halvane::agent

#pragma once

#include <string>

#include "commands/command_result.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "reports/report_sender.h"
#include "scanner/host_scanners.h"

namespace halvane::commands {

// Carries out "scan_updates": runs every available scanner, reports a summary
// log entry and then, when anything was found, the update list. Returns the
// number of updates found. Fails with "failed to report updates: ..." when
// the list is refused (with what the outbox did with it as the report note),
// or "all scanners failed: ..." when a scanner failed and nothing was found.
CommandResult<size_t> handleScanUpdates(reports::ReportSender& reportSender,
                                        const config::Config& cfg,
                                        const scanner::ScannerSet& scanners,
                                        const std::string& commandId,
                                        const Clock& clock = systemClock());

}  // namespace halvane::commands

#pragma once

#include <string>

#include "client/client.h"
#include "config/config.h"
#include "platform/error.h"
#include "platform/time.h"
#include "scanner/update_scanner.h"

namespace halvane::agent {

// The scanners the agent loop owns; `docker` is absent when its Engine client
// could not be made.
struct ScannerSet {
  scanner::UpdateScanner& apt;
  scanner::UpdateScanner& dnf;
  scanner::UpdateScanner* docker;
  const scanner::WindowsUpdateScanner& windowsUpdate;
  const scanner::WingetScanner& winget;
};

// Carries out "scan_updates": runs every available scanner, reports a summary
// log entry and then, when anything was found, the update list. Returns the
// number of updates found. Fails with "failed to report updates: ..." when
// the list is refused, or "all scanners failed: ..." when a scanner failed
// and nothing was found.
Result<size_t> handleScanUpdates(client::Client& apiClient, const config::Config& cfg,
                                 const ScannerSet& scanners, const std::string& commandId,
                                 const Clock& clock = systemClock());

}  // namespace halvane::agent

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/os/log.h"
#include "scanner/update_scanner.h"

namespace halvane::scanner {

// The scanners one host scan runs; null: not on this host.
struct ScannerSet {
  UpdateScanner* apt = nullptr;
  UpdateScanner* dnf = nullptr;
  UpdateScanner* docker = nullptr;
};

// One scanner of each kind, as the agent loop and the local scan make them.
struct OwnedScanners {
  std::unique_ptr<UpdateScanner> apt;
  std::unique_ptr<UpdateScanner> dnf;
  std::unique_ptr<UpdateScanner> docker;  // null when it could not be made

  ScannerSet view() const { return {apt.get(), dnf.get(), docker.get()}; }
};

// The host's scanners; Docker is left out, silently, when its Engine client
// cannot be made.
OwnedScanners hostScanners();

// How a host scan tells of each scanner as it runs: the terminal's scan
// prints, the server's logs. `say` takes one line without its line feed, and
// how serious it is (a failed scanner is an error). What the scanners hand
// over while they run goes to the operator's terminal in both, control
// characters escaped.
struct ScanVoice {
  void (*say)(log::Severity severity, std::string_view line);
  std::string_view failedMark;  // before "APT scan failed: CAUSE"
  std::string_view foundMark;   // before "Found N APT updates"
};

// The terminal's: "    ⚠️  APT scan failed: CAUSE", "    ✓ Found 3 APT updates"
// on the terminal, control characters escaped.
extern const ScanVoice kTerminalVoice;
// The log's: "    APT scan failed: CAUSE", "    Found 3 APT updates".
extern const ScanVoice kLogVoice;

// What a host scan found.
struct HostScan {
  // The APT updates, then DNF's, then Docker's, each in its scanner's order.
  std::vector<model::UpdateReportItem> updates;
  // Per scanner, in order: "Found 3 APT updates", or "DNF scanner not
  // available"; the Windows Update and winget scanners, which this system
  // lacks, always the latter.
  std::vector<std::string> results;
  // "APT scan failed: CAUSE" for each scanner that failed.
  std::vector<std::string> errors;
};

// Runs each available scanner of the set in turn: says "  - Scanning APT
// packages...", scans, and says what it found or why it failed. A scanner
// that is not available is passed over in silence; a failing one does not
// stop the others.
HostScan scanHost(const ScannerSet& scanners, const ScanVoice& voice);

}  // namespace halvane::scanner

#pragma once

#include <memory>

#include "scanner/update_scanner.h"

namespace halvane::agent {

// One scanner of each kind, as the agent loop and the local scan make them.
struct OwnedScanners {
  std::unique_ptr<scanner::UpdateScanner> apt;
  std::unique_ptr<scanner::UpdateScanner> dnf;
  std::unique_ptr<scanner::UpdateScanner> docker;  // null when it could not be made
  scanner::WindowsUpdateScanner windowsUpdate;
  scanner::WingetScanner winget;
};

// The host's scanners; Docker is left out, silently, when its Engine client
// cannot be made.
OwnedScanners hostScanners();

}  // namespace halvane::agent

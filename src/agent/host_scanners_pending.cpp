// Until the scanners land: none available.
#include "agent/host_scanners.h"

namespace halvane::agent {
OwnedScanners hostScanners() {
  return {};
}
}  // namespace halvane::agent

#pragma once

#include <vector>

#include "model/records.h"
#include "platform/base/error.h"

namespace halvane::scanner {

// A source of pending updates of one package system.
class UpdateScanner {
 public:
  virtual ~UpdateScanner() = default;
  // True when the package system's tools are present on this host.
  virtual bool isAvailable() = 0;
  // The pending updates in the tool's order, or why they could not be listed.
  virtual Result<std::vector<model::UpdateReportItem>> scan() = 0;
};

}  // namespace halvane::scanner

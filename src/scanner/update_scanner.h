#pragma once

#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/os/log.h"

namespace halvane::scanner {

// A source of pending updates of one package system.
class UpdateScanner {
 public:
  virtual ~UpdateScanner() = default;
  // True when the package system's tools are present on this host.
  virtual bool isAvailable() = 0;
  // The pending updates in the tool's order, or why they could not be listed.
  // What the scan meets on its way and passes over (a registry that did not
  // answer) goes to `warnings` as it happens.
  virtual Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& warnings) = 0;
};

}  // namespace halvane::scanner

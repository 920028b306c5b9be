#pragma once

// The view after a terminal scan: a title, counts per package type and one
// block per update, grouped into APT packages, Docker images and the rest.

#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"
#include "display/export.h"
#include "platform/error.h"
#include "platform/time.h"

namespace halvane::display {

// Appends the scan results view to `out`, stamped with the clock's time;
// the updates' texts are shown escapedForTerminal.
// With a non-empty `exportFormat` appends only exportResults' output instead
// and returns its result.
Status printScanResults(std::string& out, const UpdateList& updates, std::string_view exportFormat,
                        const Clock& clock = systemClock());

// The same on standard output.
Status printScanResults(const UpdateList& updates, std::string_view exportFormat,
                        const Clock& clock = systemClock());

// Each appends its group's heading and the blocks of those updates of the
// whole list that belong to it: package type exactly "apt", exactly
// "docker_image", or anything else.
void printAptUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);
void printDockerUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);
void printOtherUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);

}  // namespace halvane::display

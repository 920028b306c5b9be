#pragma once

// The view after a terminal scan: a title, counts per package type and one
// block per update, grouped into APT packages, Docker images and the rest.

#include <string>
#include <string_view>
#include <vector>

#include "display/export.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"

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

// The groups of the view, in the order they are counted and shown: package
// type exactly "apt", exactly "docker_image", or anything else.
enum class UpdateGroup { apt, docker, other };

// Appends the group's heading and the blocks of those updates of the whole
// list that belong to it; the view prints each group that has any.
void printUpdateGroup(std::string& out, UpdateGroup group,
                      const std::vector<model::UpdateReportItem>& updates);

}  // namespace halvane::display

#pragma once

// The detailed list of the last scan's updates: every field of each update,
// numbered.

#include <string>
#include <string_view>

#include "display/export.h"
#include "platform/base/error.h"
#include "platform/base/time.h"

namespace halvane::display {

// Appends the detailed view to `out`, stamped with the clock's time; metadata
// entries in ascending key order, the updates' texts escapedForTerminal. With
// a non-empty `exportFormat` appends only exportResults' output instead and
// returns its result.
Status printDetailedUpdates(std::string& out, const UpdateList& updates,
                            std::string_view exportFormat, const Clock& clock = systemClock());

// The same on standard output.
Status printDetailedUpdates(const UpdateList& updates, std::string_view exportFormat,
                            const Clock& clock = systemClock());

}  // namespace halvane::display

#pragma once

// What the terminal views show of texts that came from outside: the tools,
// the registries and the cache file. No such text may move the cursor,
// change colours or add lines of its own.

#include "display/export.h"

namespace halvane::display {

// A copy of the updates with the control characters of every text escaped
// (escapeControls): each field, CVE identifier, metadata key and text value,
// inside lists and objects too.
UpdateList escapedForTerminal(const UpdateList& updates);

}  // namespace halvane::display

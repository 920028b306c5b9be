#pragma once

// Text forms of sizes, ages and values shared by the terminal views.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/time.h"
#include "platform/json/json.h"

namespace halvane::display {

// `s` unchanged when it has at most `maxLen` bytes, otherwise its first
// `maxLen` - 3 bytes and "..." (a cut may split a UTF-8 character).
std::string truncateString(std::string_view s, size_t maxLen);

// A byte count: "512 B" below 1024, otherwise one decimal and the unit
// chosen on the whole quotient ("1.5 KB", "1024.0 KB" for 1048575).
std::string formatBytes(int64_t bytes);

// An age such as "5 minutes" (always plural, truncated toward zero); negative
// durations count as seconds.
std::string formatElapsed(Duration d);

// The age of `t` as "%d seconds ago", "%d minutes ago", "%d hours ago" or
// "%d days ago".
std::string formatTimeSince(const Timestamp& t, const Clock& clock = systemClock());

// A metadata value as the detailed view shows it: text unchanged, a list as
// its items' forms separated by blanks in square brackets ("[a b]"), numbers
// in their shortest exact form, true/false, null as "null" and an object as
// its compact JSON text.
std::string formatValue(const json::Value& value);

}  // namespace halvane::display

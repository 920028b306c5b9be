#pragma once

// The grade the scanners give a pending update (model/severities.h).

#include <string_view>

namespace halvane::scanner {

// The grade of a DNF update, from keywords in its repository and package
// names (compared in lower case): the first rule of the severity table that
// holds, and "low" when none does.
std::string_view determineSeverity(std::string_view repository, std::string_view packageName);

// The grade of an APT update: "important" when its archive list contains
// "security" (letter case counts), else "moderate".
std::string_view aptSeverity(std::string_view archives);

}  // namespace halvane::scanner

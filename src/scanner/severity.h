#pragma once

// How urgent a pending package update is: "critical", "important",
// "moderate" or "low".

#include <array>
#include <string_view>

namespace halvane::scanner {

// Every grade a scanner gives, most urgent first; the Docker scanner gives
// "moderate" to every image.
inline constexpr std::array<std::string_view, 4> kSeverities{"critical", "important", "moderate",
                                                             "low"};

// The grade of a DNF update, from keywords in its repository and package
// names (compared in lower case): the first rule of the severity table that
// holds, and "low" when none does.
std::string_view determineSeverity(std::string_view repository, std::string_view packageName);

// The grade of an APT update: "important" when its archive list contains
// "security" (letter case counts), else "moderate".
std::string_view aptSeverity(std::string_view archives);

}  // namespace halvane::scanner

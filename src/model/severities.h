#pragma once

// How urgent a pending package update is, as an update's "severity" names
// it: "critical", "important", "moderate" or "low".

#include <array>
#include <string_view>

namespace halvane::model {

// Every grade a scanner gives, most urgent first; the Docker scanner gives
// "moderate" to every image.
inline constexpr std::array<std::string_view, 4> kSeverities{"critical", "important", "moderate",
                                                             "low"};

}  // namespace halvane::model

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::installer {

// The candidates without `packageName` and without repeats, each kept at its
// first place; an empty list when none survive.
std::vector<std::string> keepFirstSightings(std::vector<std::string> candidates,
                                            std::string_view packageName);

}  // namespace halvane::installer

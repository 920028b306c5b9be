#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// The candidates without `packageName`, without repeats and without any that
// `isName` does not accept (they would reach the tool of a later confirmation
// as something else than a name), each kept at its first place; an empty list
// when none survive.
std::vector<std::string> keepFirstSightings(std::vector<std::string> candidates,
                                            std::string_view packageName,
                                            bool (*isName)(std::string_view));

}  // namespace halvane::packages

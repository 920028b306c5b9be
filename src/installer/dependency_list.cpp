/*
 * Reduces a list of names to its distinct entries, leaving out one given name.
 */
#include "installer/dependency_list.h"

#include <algorithm>
#include <utility>

namespace halvane::installer {

std::vector<std::string> keepFirstSightings(std::vector<std::string> candidates,
                                            std::string_view packageName) {
  std::vector<std::string> kept;
  for (std::string& candidate : candidates) {
    // Searches the names already kept, as those moved out of candidates can no longer be compared.
    if (candidate == packageName || std::ranges::find(kept, candidate) != kept.end()) continue;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace halvane::installer

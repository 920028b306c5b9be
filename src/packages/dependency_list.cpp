#include "packages/dependency_list.h"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace halvane::packages {

std::vector<std::string> keepFirstSightings(std::vector<std::string> candidates,
                                            std::string_view packageName,
                                            bool (*isName)(std::string_view)) {
  std::vector<std::string> kept;
  // Reserved up front, so the views in `seen` keep pointing at the kept names.
  kept.reserve(candidates.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(candidates.size());
  for (std::string& candidate : candidates) {
    if (candidate == packageName || seen.contains(candidate) || !isName(candidate)) continue;
    kept.push_back(std::move(candidate));
    seen.insert(kept.back());
  }
  return kept;
}

}  // namespace halvane::packages

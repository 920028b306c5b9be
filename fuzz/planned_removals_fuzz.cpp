// The plans apt-get and dnf print, as the installers read them for the
// installed packages an install would remove.

#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "packages/package_names.h"
#include "packages/planned_removals.h"

namespace halvane::fuzz {
namespace {

// Each name once, and each a name of the tool's kind (one word, no option).
void checkRemovals(const std::vector<std::string>& names, bool (*isName)(std::string_view)) {
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    FUZZ_CHECK(isName(name), name);
    FUZZ_CHECK(seen.insert(name).second, name);
  }
}

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view output = asText(data, size);
  checkRemovals(packages::parseRemovalsFromAptOutput(output), &packages::isAptPackageName);
  checkRemovals(packages::parseRemovalsFromDnfOutput(output), &packages::isRpmPackageName);
  return 0;
}

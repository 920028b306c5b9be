// The dry-run output of apt-get and dnf as the installers read it for the
// packages an install would add. The first line of the input names the
// package asked for; the rest is the tool's output.

#include <set>

#include "fuzz/fuzz_support.h"
#include "packages/apt_dependencies.h"
#include "packages/dnf_dependencies.h"
#include "platform/base/text.h"

namespace halvane::fuzz {
namespace {

// Each name once, none empty, none holding white space, never the package itself.
void checkDependencies(const std::vector<std::string>& names, std::string_view packageName) {
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    FUZZ_CHECK(!name.empty() && text::fields(name).size() == 1, name);
    FUZZ_CHECK(name != packageName, name);
    FUZZ_CHECK(seen.insert(name).second, name);
  }
}

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);
  const size_t newline = text.find('\n');
  const std::string_view packageName = text.substr(0, newline);
  const std::string_view output =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  checkDependencies(packages::parseDependenciesFromAptOutput(output, packageName), packageName);
  checkDependencies(packages::parseDependenciesFromDnfOutput(output, packageName), packageName);
  for (std::string_view line : text::split(output, "\n")) {
    const std::string name = packages::extractPackageNameFromDnfLine(line);
    FUZZ_CHECK(name.empty() || text::fields(name).size() == 1, name);
  }
  return 0;
}

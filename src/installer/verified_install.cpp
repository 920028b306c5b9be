#include "installer/verified_install.h"

#include <utility>

#include <fmt/format.h>

#include "platform/base/text.h"

namespace halvane::installer {
namespace {

std::string describeUnchanged(const std::string& name, const packages::InstalledPackage& after) {
  if (after.instances.empty()) return name + " is not installed";
  return fmt::format("{} is still at {}", name, text::join(after.instances, ", "));
}

}  // namespace

Outcome verifiedInstall(InstallResult result, const std::vector<std::string>& names,
                        const packages::InstalledPackages& before,
                        const packages::InstalledPackages& after, std::string_view failurePrefix) {
  std::vector<std::string> changed;
  std::vector<std::string> unchanged;
  for (const std::string& name : names) {
    const auto was = before.find(name);
    const auto is = after.find(name);
    const bool known =
        was != before.end() && was->second.known && is != after.end() && is->second.known;
    if (!known || (!is->second.instances.empty() && is->second != was->second)) {
      changed.push_back(name);
    } else {
      unchanged.push_back(describeUnchanged(name, is->second));
    }
  }
  if (unchanged.empty()) {
    result.packagesInstalled = names;
    return Outcome{.result = std::move(result)};
  }
  const std::string list = text::join(unchanged, "; ");
  if (!changed.empty()) {
    result.packagesInstalled = std::move(changed);
    result.stderrText = "not installed or updated: " + list;
    return Outcome{.result = std::move(result)};
  }
  const Error error{"nothing installed: " + list};
  result.success = false;
  result.action.clear();
  result.stderrText = error.message;
  result.errorMessage = fmt::format("{}: {}", failurePrefix, error.message);
  return Outcome{.result = std::move(result), .error = error};
}

}  // namespace halvane::installer

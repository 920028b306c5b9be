#include "packages/dnf_names.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "model/child_limits.h"
#include "platform/base/text.h"
#include "platform/os/process.h"

namespace halvane::packages {
namespace {

const RE2& resolvedLine() {
  static const RE2 re("([A-Za-z0-9_][A-Za-z0-9._+-]*) ([A-Za-z0-9_]+)");
  return re;
}

}  // namespace

Result<std::vector<ResolvedPackage>> resolveDnfSpecs(const std::vector<std::string>& specs) {
  // dnf 4 ends each entry with a line feed of its own; the format's own keeps
  // the entries apart where that is not so, and empty lines are skipped.
  std::vector<std::string> args = {"repoquery", "--quiet", "--queryformat", "%{name} %{arch}\\n",
                                   "--"};
  args.insert(args.end(), specs.begin(), specs.end());
  // It may refresh the metadata first, as a scan's listing does.
  const ProcessOutcome run = runProcess("dnf", args, Capture::stdoutOnly,
                                        model::limitsFor(model::ChildJob::updateListing));
  if (!run.succeeded()) return failWrapped("dnf repoquery failed", run.failure);
  std::vector<ResolvedPackage> packages;
  for (std::string_view line : text::split(run.output, "\n")) {
    ResolvedPackage package;
    if (RE2::FullMatch(line, resolvedLine(), &package.name, &package.arch) &&
        std::ranges::find(packages, package) == packages.end()) {
      packages.push_back(std::move(package));
    }
  }
  return packages;
}

std::optional<std::string> whyNotAPackageName(std::string_view spec,
                                              const std::vector<ResolvedPackage>& packages) {
  for (const ResolvedPackage& package : packages) {
    if (spec == package.name || spec == package.name + "." + package.arch) return std::nullopt;
  }
  for (const ResolvedPackage& package : packages) {
    if (spec.starts_with(package.name + "-")) return "a version, not a package name";
  }
  return "not the name of an available package";
}

}  // namespace halvane::packages

/*
 * Looks up which versions of the named packages are installed, through dpkg-query or rpm. Both
 * lookups make an entry for each name asked for and fill it with sorted "VERSION (ARCH)" texts. An
 * entry without instances means not installed only while its known flag holds; the flag is cleared
 * when the tool gave no usable answer or the name cannot be looked up. Callers therefore have to
 * read known before they conclude anything from an empty list.
 */
#include "packages/installed_packages.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "model/child_limits.h"
#include "packages/apt_config.h"
#include "packages/rpm_query.h"
#include "platform/base/text.h"
#include "platform/os/process.h"

namespace halvane::packages {
namespace {

// What apt-get takes as a name and dpkg-query cannot look up as one.
bool isAptPattern(std::string_view name) {
  return name.find_first_of("*?[") != std::string_view::npos;
}

// "NAME[:ARCH][=VERSION|/RELEASE]" -> NAME and ARCH.
std::pair<std::string, std::string> aptNameAndArch(std::string_view name) {
  // The version has to go before the search for ":", because its epoch may hold one:
  // "foo:amd64=1:2.0" becomes "foo:amd64", then "foo" and "amd64", while "foo=1:2.0" has no
  // architecture.
  name = name.substr(0, name.find_first_of("=/"));
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

std::string instance(std::string_view version, std::string_view arch) {
  return fmt::format("{} ({})", version, arch);
}

void sortInstances(InstalledPackages& packages) {
  for (auto& [name, package] : packages)
    std::sort(package.instances.begin(), package.instances.end());
}

}  // namespace

std::vector<std::string> dpkgInstancesIn(std::string_view output, std::string_view name) {
  const auto [wanted, wantedArch] = aptNameAndArch(name);
  std::vector<std::string> instances;
  for (std::string_view line : text::split(output, "\n")) {
    const std::vector<std::string_view> fields = text::split(line, "\t");
    // The fields are name, architecture, version and status, as the format in
    // dpkgInstalledPackages orders them. The status matters because dpkg also lists packages that
    // were removed but left their configuration files.
    if (fields.size() != 4 || fields[0] != wanted || fields[3] != "installed") continue;
    // A package for "all" architectures satisfies a request for a particular one.
    if (!wantedArch.empty() && fields[1] != wantedArch && fields[1] != "all") continue;
    instances.push_back(instance(fields[2], fields[1]));
  }
  std::sort(instances.begin(), instances.end());
  return instances;
}

InstalledPackages dpkgInstalledPackages(const std::vector<std::string>& names) {
  InstalledPackages packages;
  std::vector<std::string> lookedUp;
  for (const std::string& name : names) {
    if (isAptPattern(name)) {
      packages[name].known = false;
      continue;
    }
    // Creates the entry even if dpkg turns out not to know the name, so the result still has a row
    // for it.
    packages[name];
    // Only the bare name is looked up; dpkgInstancesIn applies the architecture afterwards.
    lookedUp.push_back(aptNameAndArch(name).first);
  }
  // Without a name, dpkg-query -W would list every package.
  if (lookedUp.empty()) return packages;

  std::vector<std::string> args;
  // The database apt-get installs into, which APT_CONFIG may have moved.
  if (auto adminDirectory = aptDpkgAdminDirectory())
    args.push_back("--admindir=" + *adminDirectory);
  // dpkg-query itself expands the \t and \n of the format. The "--" keeps a name that begins with
  // "-" from being read as an option.
  args.insert(
      args.end(),
      {"-W", "-f=${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\n", "--"});
  args.insert(args.end(), lookedUp.begin(), lookedUp.end());

  // dpkg-query exits with 1 when a name is unknown to dpkg, and still lists the others.
  const ProcessOutcome run = runProcess("dpkg-query", args, Capture::stdoutOnly,
                                        model::limitsFor(model::ChildJob::versionQuery));
  // Output that was cut short could lack packages that are installed, so a run that timed out or
  // was stopped does not count as an answer.
  const bool answered = run.kind == ProcessOutcome::Kind::exited && run.exitStatus <= 1 &&
                        !run.timedOut && !run.stopped;
  for (auto& [name, package] : packages) {
    if (!package.known) continue;
    // A failed query makes the names unknown, not uninstalled.
    if (!answered) {
      package.known = false;
      continue;
    }
    package.instances = dpkgInstancesIn(run.output, name);
  }
  return packages;
}

InstalledPackages rpmInstalledPackages(const std::vector<std::string>& names) {
  // These become row[0] to row[2] below. The last one puts the epoch in front only when the
  // package has one: "1:2.0-3", else "2.0-3".
  const RpmAnswer answer = queryInstalledRpms(
      names, {"%{NAME}", "%{ARCH}", "%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}"});
  InstalledPackages packages;
  for (const std::string& name : names) {
    InstalledPackage& package = packages[name];
    for (const auto& row : answer.rows) {
      // Accepts NAME and NAME.ARCH, so "foo" collects the rows of every architecture and
      // "foo.x86_64" just its own.
      if (row[0] == name || row[0] + "." + row[1] == name)
        package.instances.push_back(instance(row[2], row[1]));
    }
    // Nothing listed for it and not reported missing: asked under a form
    // that is not its name, or not asked at all.
    if (package.instances.empty() && !answer.notInstalled.contains(name)) package.known = false;
  }
  sortInstances(packages);
  return packages;
}

}  // namespace halvane::packages

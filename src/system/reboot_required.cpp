/*
 * Decides whether the host must reboot, from a Debian flag file or from RPM tools.
 * RebootMonitor::check tests the flag on every call and turns to rpmRebootState only on a host
 * with rpm and no dpkg, keeping that answer until packagesChanged clears rpmChecked_. Throughout,
 * an empty optional means "cannot tell" and sends the caller to its next source, while a default
 * RebootState is a definite "no reboot".
 */
#include "system/reboot_required.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <utility>

#include <sys/stat.h>

#include "model/child_limits.h"
#include "packages/rpm_query.h"
#include "platform/base/text.h"
#include "platform/os/process.h"

namespace halvane::system {
namespace {

// More than any package list a host writes; a larger file is read this far.
constexpr std::streamsize kMaxPackageListBytes = std::streamsize{64} * 1024;

// needs-restarting -r ends with 1 when a reboot is needed, 0 when not.
constexpr int kRebootNeededStatus = 1;
// Before each package it names.
constexpr std::string_view kPackageMark = "* ";

// Drops empty names, so blank lines and bare marks add nothing, and keeps the order of first
// sight.
void addOnce(std::vector<std::string>& names, std::string_view name) {
  if (name.empty() || std::ranges::find(names, name) != names.end()) return;
  names.emplace_back(name);
}

std::string readPrefix(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxPackageListBytes, '\0');
  in.read(text.data(), kMaxPackageListBytes);
  // A file shorter than the limit sets the fail bit, yet its bytes count; one that did not open
  // gives 0 and so an empty text.
  text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return text;
}

std::optional<RebootState> needsRestarting() {
  if (!onPath("needs-restarting")) return std::nullopt;
  const ProcessOutcome run = runProcess("needs-restarting", {"-r"}, Capture::stdoutOnly,
                                        model::limitsFor(model::ChildJob::versionQuery));
  // The exit status tells something only when the tool ended by itself.
  if (run.kind != ProcessOutcome::Kind::exited || run.timedOut || run.stopped) return std::nullopt;
  if (run.exitStatus == 0) return RebootState{};
  if (run.exitStatus != kRebootNeededStatus) return std::nullopt;
  return readNeedsRestarting(run.output);
}

std::optional<RebootState> newestKernelIsNotRunning(const std::string& kernelReleaseFile) {
  std::ifstream in(kernelReleaseFile);
  std::string running;
  if (!std::getline(in, running) || running.empty() || !onPath("rpm")) return std::nullopt;
  // Only the rows are looked at, not rpm's success: it exits non-zero when one of the two names is
  // not installed, though the other gave a row.
  const packages::RpmAnswer answer = packages::queryInstalledRpms(
      {"kernel-core", "kernel"}, {"%{NAME}", "%{INSTALLTIME}", "%{VERSION}-%{RELEASE}.%{ARCH}"});
  const std::vector<std::string>* newest = nullptr;
  int64_t newestTime = -1;
  for (const auto& row : answer.rows) {
    int64_t installed = 0;
    const auto [end, error] =
        std::from_chars(row[1].data(), row[1].data() + row[1].size(), installed);
    // The whole field must be a number; otherwise the row is skipped.
    if (error != std::errc() || end != row[1].data() + row[1].size()) continue;
    // Starting from -1 lets a time of 0 count; on equal times the earlier row stays.
    if (installed > newestTime) {
      newestTime = installed;
      newest = &row;
    }
  }
  if (newest == nullptr) return std::nullopt;
  // Install time picks the kernel, so any other running release, even a higher one, asks for a
  // reboot.
  if ((*newest)[2] == text::trimSpace(running)) return RebootState{};
  return RebootState{.required = true, .packages = {(*newest)[0]}};
}

}  // namespace

RebootState readNeedsRestarting(std::string_view output) {
  RebootState state{.required = true};
  for (std::string_view line : text::scanLines(output)) {
    line = text::trimSpace(line);
    // Trimming has already turned "  * " into "*", which lacks the mark's blank and names nothing.
    if (line.starts_with(kPackageMark)) {
      addOnce(state.packages, text::trimSpace(line.substr(kPackageMark.size())));
    }
  }
  return state;
}

RebootState debianRebootState(const std::string& runDirectory) {
  struct stat flag {};
  // The flag's existence is enough; its content is not read.
  if (::stat((runDirectory + "/reboot-required").c_str(), &flag) != 0) return {};
  RebootState state{.required = true};
  const std::string list = readPrefix(runDirectory + "/reboot-required.pkgs");
  for (std::string_view line : text::scanLines(list))
    addOnce(state.packages, text::trimSpace(line));
  return state;
}

std::optional<RebootState> rpmRebootState(const std::string& kernelReleaseFile) {
  if (auto state = needsRestarting()) return state;
  return newestKernelIsNotRunning(kernelReleaseFile);
}

RebootState RebootMonitor::check() {
  RebootState state = debianRebootState(paths_.runDirectory);
  if (!rpmHost_) rpmHost_ = onPath("rpm") && !onPath("dpkg");
  // A flag file wins on an RPM host too, without running a tool.
  if (state.required || !*rpmHost_) return state;
  if (!rpmChecked_) {
    // "Cannot tell" is kept as "no reboot", and not asked again until packages change.
    rpmState_ = rpmRebootState(paths_.kernelRelease).value_or(RebootState{});
    rpmChecked_ = true;
  }
  return rpmState_;
}

}  // namespace halvane::system

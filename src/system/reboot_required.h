#pragma once

// Whether the host needs a reboot to take its updates into use: the kernel,
// the C library or init were replaced while running.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::system {

struct RebootState {
  bool required = false;
  // The packages that asked for it, where known, each once, in order.
  std::vector<std::string> packages;

  friend bool operator==(const RebootState&, const RebootState&) = default;
};

// Where the host keeps what the checks read.
struct RebootPaths {
  std::string runDirectory = "/run";
  std::string kernelRelease = "/proc/sys/kernel/osrelease";
};

// Debian and Ubuntu: the flag file "reboot-required" that package scripts
// leave in the run directory, and its list "reboot-required.pkgs" (one name a
// line). One file test, and a small read only when the flag is there.
RebootState debianRebootState(const std::string& runDirectory);

// RPM hosts: "needs-restarting -r" (exit status 1: a reboot is needed, with
// the packages it lists as "  * NAME"); without that tool, the most recently
// installed kernel (rpm, kernel-core or kernel) against the running one.
// Nothing when neither can tell.
std::optional<RebootState> rpmRebootState(const std::string& kernelReleaseFile);

// What "needs-restarting -r" printed when it said a reboot is needed: the
// packages of its lines "* NAME" (blanks around either part dropped), each
// once, in order. Lines past one of 64 KiB or more are not read.
RebootState readNeedsRestarting(std::string_view output);

// The host's reboot state for every check-in, cheaply: the flag file is
// tested each time; on an RPM host (rpm but no dpkg on the search path, as
// seen at the first check) the tools run once at first and again only after
// packages changed.
class RebootMonitor {
 public:
  explicit RebootMonitor(RebootPaths paths = {}) : paths_(std::move(paths)) {}

  // Packages were installed or upgraded: the next check looks again.
  void packagesChanged() { rpmChecked_ = false; }

  RebootState check();

 private:
  RebootPaths paths_;
  std::optional<bool> rpmHost_;  // decided at the first check
  bool rpmChecked_ = false;
  RebootState rpmState_;
};

}  // namespace halvane::system

#pragma once

// How long each kind of child process may run, and what a stop request does
// to it: the one table every runner of a host tool takes its limits from.
// At the deadline the child's process group gets SIGTERM, and SIGKILL once
// the grace period is over (see runProcess).
//
// The stop timeout of the systemd unit (packaging/halvane-agent.service.in)
// covers the longest child that is left to finish on a stop, its grace
// period and the reports sent afterwards; change them together.

#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "platform/os/process.h"

namespace halvane::model {

enum class ChildJob {
  hostProbe,      // a host command behind the metrics and the inventory: df, uptime, cat ...
  versionQuery,   // the package database asked for installed versions: rpm -q
  indexRefresh,   // the package index refreshed before a scan: apt-get update
  updateListing,  // the pending updates listed: apt list --upgradable, dnf check-update
  packageChange,  // a package tool run through the executor: install, upgrade, refresh, dry run
  imageCommand,   // docker pull, image inspect and manifest inspect through sudo
};

struct ChildJobLimits {
  ChildJob job;
  std::chrono::seconds deadline;
  std::chrono::seconds grace;
  OnStop onStop;
};

// A package change is left to finish when the agent is asked to stop: cut
// off halfway it leaves dpkg or rpm to be repaired by hand.
inline constexpr ChildJobLimits kChildJobLimits[] = {
    {ChildJob::hostProbe, std::chrono::seconds(10), std::chrono::seconds(2), OnStop::terminate},
    {ChildJob::versionQuery, std::chrono::seconds(30), std::chrono::seconds(2), OnStop::terminate},
    {ChildJob::indexRefresh, std::chrono::minutes(10), std::chrono::seconds(5), OnStop::terminate},
    {ChildJob::updateListing, std::chrono::minutes(10), std::chrono::seconds(5), OnStop::terminate},
    {ChildJob::packageChange, std::chrono::minutes(60), std::chrono::seconds(30), OnStop::finish},
    {ChildJob::imageCommand, std::chrono::minutes(30), std::chrono::seconds(10), OnStop::finish},
};

// One row per job, in the order of ChildJob.
constexpr bool rowsFollowTheJobs() {
  for (size_t i = 0; i < std::size(kChildJobLimits); ++i) {
    if (static_cast<size_t>(kChildJobLimits[i].job) != i) return false;
  }
  return static_cast<size_t>(ChildJob::imageCommand) + 1 == std::size(kChildJobLimits);
}
static_assert(rowsFollowTheJobs());

// The limits of `job`; failures name the tool `name` (the program when empty).
RunLimits limitsFor(ChildJob job, std::string_view name = {});

}  // namespace halvane::model

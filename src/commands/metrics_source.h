#pragma once

#include <functional>

#include "model/records.h"
#include "platform/base/error.h"
#include "system/info.h"
#include "system/reboot_required.h"

namespace halvane::commands {

// Where the check-in metrics come from: the host in production, a fixed
// record in tests.
using MetricsSource = std::function<Result<system::LightweightMetrics>()>;

// The host's lightweight metrics.
MetricsSource hostMetrics();

// The body of a check-in: the seven figures, the uptime and the agent
// version, without metadata.
model::SystemMetrics checkInMetrics(const system::LightweightMetrics& metrics);

// Marks a check-in's metadata while the host needs a reboot:
// "reboot_required": true and, when the packages are known,
// "reboot_required_packages" with their names. Adds nothing otherwise.
void addRebootState(const system::RebootState& state, json::Object& metadata);

// The same on the metadata of a check-in's body, which gets a map only when
// there is something to put in it.
void addRebootState(const system::RebootState& state, model::SystemMetrics& metrics);

}  // namespace halvane::commands

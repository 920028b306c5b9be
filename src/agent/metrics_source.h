#pragma once

#include <functional>

#include "client/records.h"
#include "platform/error.h"
#include "system/info.h"

namespace halvane::agent {

// Where the check-in metrics come from: the host in production, a fixed
// record in tests.
using MetricsSource = std::function<Result<system::LightweightMetrics>()>;

// The host's lightweight metrics.
MetricsSource hostMetrics();

// The body of a check-in: the seven figures, the uptime and the agent
// version, without metadata.
client::SystemMetrics checkInMetrics(const system::LightweightMetrics& metrics);

}  // namespace halvane::agent

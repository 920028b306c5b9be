#pragma once

#include "client/client.h"
#include "config/config.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "service/inventory_source.h"

namespace halvane::service {

// The report of an inventory: processor, memory, the first listed file
// system, address, processes and uptime, with metadata naming that file
// system ("disk_mount", "disk_filesystem", only when there is one), the time
// ("collected_at") and the host and its operating system, overlaid by the
// inventory's own metadata. `now` is the report's time stamp.
model::SystemInfoReport makeSystemInfoReport(const system::SystemInfo& info, const Timestamp& now);

// Collects the host inventory and sends it as the system report of
// cfg.agentId. Errors: "failed to get system info: " and the inventory's
// error, "failed to report system info: " and the client's.
Status reportSystemInfo(client::Client& apiClient, const config::Config& cfg,
                        const Clock& clock = systemClock(),
                        const InventorySource& inventory = system::getSystemInfo);

}  // namespace halvane::service

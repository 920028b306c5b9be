#pragma once

#include <functional>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "system/info.h"

namespace halvane::service {

// Where registration and the system report get the host inventory:
// system::GetSystemInfo on a real host, a canned one in tests.
using InventorySource =
    std::function<Result<system::SystemInfo>(std::string_view agentVersion, const Clock& clock)>;

}  // namespace halvane::service

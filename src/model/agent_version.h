#pragma once

namespace halvane::model {

// The agent's version, sent at registration, with every check-in and in the
// host inventory.
inline constexpr const char* kAgentVersion = "0.1.14";

}  // namespace halvane::model

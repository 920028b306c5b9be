#pragma once

#include <chrono>

#include "platform/os/process.h"

namespace halvane::testing {

// Limits for the tools a test runs itself (test beds, the dev server's
// subcommands): generous, as none of them is the subject of the test.
inline constexpr RunLimits kTestRunLimits{.deadline = std::chrono::minutes(10)};

}  // namespace halvane::testing

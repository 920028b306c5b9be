#pragma once

#include <string_view>

#include "client/client.h"

namespace halvane::agent {

// Logs a handler's own line for a report the server did not take, then what
// the outbox did with the report (kept for another try, dropped): the
// handler's line first, as operators' scripts expect it.
void logReportFailure(client::Client& apiClient, std::string_view line);

}  // namespace halvane::agent

#include "agent/report_failure.h"

#include "platform/log.h"

namespace halvane::agent {

void logReportFailure(client::Client& apiClient, std::string_view line) {
  log::error(line);
  apiClient.logReportNote();
}

}  // namespace halvane::agent

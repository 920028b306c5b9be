#include "agent/report_failure.h"

#include "platform/os/log.h"

namespace halvane::agent {

void logReportFailure(client::Client& apiClient, std::string_view line) {
  log::line(line);
  apiClient.logReportNote();
}

}  // namespace halvane::agent

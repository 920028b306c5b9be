#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "reports/report_sender.h"

namespace halvane::commands {

// The installer for a package type, refused with the handlers' messages when
// the type is unknown or its tool is missing.
Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType);

// How an installation's log lines name it.
struct InstallationWording {
  const char* succeeded;  // "... completed successfully in {} seconds\n"
  const char* failed;     // "... failed after {} seconds\n"
};

// Reports an install operation's outcome as the command's log entry and
// logs it. A failed operation is reported with `action` and returned as
// "installation failed: ..."; a successful one is reported with the result's
// own action, the installed packages and, when not empty, the dependencies
// that were included.
Status reportInstallation(reports::ReportSender& reportSender, const Uuid& agentId,
                          const std::string& commandId, const std::string& action,
                          const installer::Outcome& outcome,
                          const std::vector<std::string>& includedDependencies,
                          const InstallationWording& wording);

// A log entry from an installer operation's result.
model::LogReport logEntryFrom(const std::string& commandId, std::string action, std::string result,
                              const model::InstallResult& outcome);

// The result an operation returned, or an empty one when it gave none.
const model::InstallResult& resultOf(const installer::Outcome& outcome);

}  // namespace halvane::commands

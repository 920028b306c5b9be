#pragma once

#include <memory>
#include <string>

#include "client/records.h"
#include "installer/installer.h"
#include "platform/error.h"

namespace halvane::agent {

// The installer for a package type, refused with the handlers' messages when
// the type is unknown or its tool is missing.
Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType);

// A log entry from an installer operation's result.
client::LogReport logEntryFrom(const std::string& commandID, std::string action, std::string result,
                               const client::InstallResult& outcome);

// The result an operation returned, or an empty one when it gave none.
const client::InstallResult& resultOf(const installer::Outcome& outcome);

}  // namespace halvane::agent

#pragma once

#include <memory>
#include <string_view>

#include "installer/installer.h"
#include "platform/base/error.h"
#include "platform/os/log.h"

namespace halvane::installer {

// A fresh installer for a package-type name, compared exactly: "apt", "dnf",
// "docker_image" (only when docker is on the search path; otherwise the
// lookup's own error), "windows_update", "winget". Any other name:
// "unsupported package type: NAME". Availability is the caller's question.
// What the APT and DNF installers tell while they run goes to `notices`.
Result<std::unique_ptr<Installer>> installerFactory(std::string_view packageType,
                                                    const log::Sink& notices);

}  // namespace halvane::installer

#pragma once

#include <memory>
#include <string_view>

#include "installer/installer.h"
#include "platform/base/error.h"

namespace halvane::installer {

// A fresh installer for a package-type name, compared exactly: "apt", "dnf",
// "docker_image" (only when docker is on the search path; otherwise the
// lookup's own error), "windows_update", "winget". Any other name:
// "unsupported package type: NAME". Availability is the caller's question.
Result<std::unique_ptr<Installer>> installerFactory(std::string_view packageType);

}  // namespace halvane::installer

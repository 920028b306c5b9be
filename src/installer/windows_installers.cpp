#include "installer/windows_installers.h"

#include <utility>

#include "installer/name_checks.h"

namespace halvane::installer {

const WindowsPackageType kWindowsUpdate{
    .packageType = "windows_update",
    .unavailable = "Windows Update installer is only available on Windows",
    .multiple = WindowsPackageType::Multiple::failsAtOnce};

const WindowsPackageType kWinget{.packageType = "winget",
                                 .unavailable = "winget is not available on this system",
                                 .multiple = WindowsPackageType::Multiple::reportsEachInstall};

Outcome WindowsInstaller::unavailable() const {
  return Outcome{.error = Error{std::string(type_.unavailable)}};
}

Outcome WindowsInstaller::dryRun(const std::string&) {
  return unavailable();
}

std::string WindowsInstaller::getPackageType() const {
  return std::string(type_.packageType);
}

Outcome WindowsInstaller::install(const std::string&) {
  return unavailable();
}

Outcome WindowsInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  if (type_.multiple == WindowsPackageType::Multiple::failsAtOnce) return unavailable();
  if (auto refused = refuseEmptyList(packageNames, NameKind::package)) return *refused;
  // Each package's install fails at once, without output, so none is
  // installed and nothing is passed on.
  InstallResult result;
  result.success = false;
  result.action = "install_multiple";
  result.packagesInstalled = std::vector<std::string>();
  result.exitCode = 1;
  return Outcome{.result = std::move(result)};
}

bool WindowsInstaller::isAvailable() const {
  return false;
}

Outcome WindowsInstaller::updatePackage(const std::string&) {
  return unavailable();
}

Outcome WindowsInstaller::upgrade() {
  return unavailable();
}

}  // namespace halvane::installer

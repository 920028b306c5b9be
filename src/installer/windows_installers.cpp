#include "installer/windows_installers.h"

#include <utility>

#include <fmt/format.h>

#include "installer/name_checks.h"
#include "installer/stopwatch.h"
#include "platform/text.h"

namespace halvane::installer {
namespace {

Outcome unavailable(const char* message) {
  return Outcome{.error = Error{message}};
}

}  // namespace

// --- Windows Update -------------------------------------------------------

Outcome WindowsUpdateInstaller::DryRun(const std::string& packageName) {
  return installUpdates({packageName}, true);
}

std::string WindowsUpdateInstaller::GetPackageType() const {
  return "windows_update";
}

Outcome WindowsUpdateInstaller::Install(const std::string& packageName) {
  return installUpdates({packageName}, false);
}

Outcome WindowsUpdateInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  return installUpdates(packageNames, false);
}

bool WindowsUpdateInstaller::IsAvailable() const {
  return false;
}

Outcome WindowsUpdateInstaller::UpdatePackage(const std::string& packageName) {
  return installUpdates({packageName}, false);
}

Outcome WindowsUpdateInstaller::Upgrade() {
  return installUpdates({}, false);
}

Outcome WindowsUpdateInstaller::installUpdates(const std::vector<std::string>&, bool) const {
  return unavailable("Windows Update installer is only available on Windows");
}

// --- winget ---------------------------------------------------------------

Outcome WingetInstaller::DryRun(const std::string& packageName) {
  return installPackage(packageName, true);
}

std::string WingetInstaller::GetPackageType() const {
  return "winget";
}

Outcome WingetInstaller::Install(const std::string& packageName) {
  return installPackage(packageName, false);
}

Outcome WingetInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (auto refused = refuseEmptyList(packageNames, NameKind::package)) return *refused;
  Stopwatch watch;
  InstallResult result;
  result.Success = true;
  result.Action = "install_multiple";
  std::vector<std::string> installed;
  std::vector<std::string> outputLines;
  std::vector<std::string> errorLines;
  for (const std::string& name : packageNames) {
    Outcome single = installPackage(name, false);
    // A single install that fails without a result has no output to pass on.
    if (single.error || !single.result) {
      result.Success = false;
      continue;
    }
    if (single.result->Success) {
      installed.push_back(name);
      if (!single.result->Stdout.empty()) {
        outputLines.push_back(fmt::format("{}: {}", name, single.result->Stdout));
      }
    } else {
      result.Success = false;
      if (!single.result->Stderr.empty()) {
        errorLines.push_back(fmt::format("{}: {}", name, single.result->Stderr));
      }
    }
  }
  result.PackagesInstalled = std::move(installed);
  result.Stdout = text::join(outputLines, "\n");
  result.Stderr = text::join(errorLines, "\n");
  result.DurationSeconds = watch.elapsedSeconds();
  result.ExitCode = result.Success ? 0 : 1;
  return Outcome{.result = std::move(result)};
}

bool WingetInstaller::IsAvailable() const {
  return false;
}

Outcome WingetInstaller::UpdatePackage(const std::string& packageName) {
  return installPackage(packageName, false);
}

Outcome WingetInstaller::Upgrade() {
  return unavailable("winget is not available on this system");
}

Outcome WingetInstaller::installPackage(const std::string&, bool) const {
  return unavailable("winget is not available on this system");
}

}  // namespace halvane::installer

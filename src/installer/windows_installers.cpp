/*
 * Answers every installer operation for the two Windows package types without running a command.
 * The public methods hand their names and a dry-run flag to one private method per class,
 * installUpdates or installPackage, which returns the fixed error through unavailable().
 * WingetInstaller::installMultiple is the exception: it calls installPackage for each name and
 * gathers the failures into one result. isAvailable is false for both classes, in line with those
 * errors.
 */
#include "installer/windows_installers.h"

#include <utility>

#include <fmt/format.h>

#include "installer/name_checks.h"
#include "installer/stopwatch.h"
#include "platform/text.h"

namespace halvane::installer {
namespace {

// Leaves the result unset, so a caller has to look at the error before it reads a result.
Outcome unavailable(const char* message) {
  return Outcome{.error = Error{message}};
}

}  // namespace

// --- Windows Update -------------------------------------------------------

Outcome WindowsUpdateInstaller::dryRun(const std::string& packageName) {
  return installUpdates({packageName}, true);
}

std::string WindowsUpdateInstaller::getPackageType() const {
  return "windows_update";
}

Outcome WindowsUpdateInstaller::install(const std::string& packageName) {
  return installUpdates({packageName}, false);
}

Outcome WindowsUpdateInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  return installUpdates(packageNames, false);
}

bool WindowsUpdateInstaller::isAvailable() const {
  return false;
}

Outcome WindowsUpdateInstaller::updatePackage(const std::string& packageName) {
  return installUpdates({packageName}, false);
}

Outcome WindowsUpdateInstaller::upgrade() {
  // No names at all stands for everything here, so an empty list is not refused as it is for
  // winget.
  return installUpdates({}, false);
}

// The parameters are unnamed because the answer depends on neither the names nor the dry-run flag.
Outcome WindowsUpdateInstaller::installUpdates(const std::vector<std::string>&, bool) const {
  return unavailable("Windows Update installer is only available on Windows");
}

// --- winget ---------------------------------------------------------------

Outcome WingetInstaller::dryRun(const std::string& packageName) {
  return installPackage(packageName, true);
}

std::string WingetInstaller::getPackageType() const {
  return "winget";
}

Outcome WingetInstaller::install(const std::string& packageName) {
  return installPackage(packageName, false);
}

Outcome WingetInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  // Without this check an empty list would skip the loop and come back as a success with exitCode
  // 0.
  if (auto refused = refuseEmptyList(packageNames, NameKind::package)) return *refused;
  Stopwatch watch;
  InstallResult result;
  // Starts as true and is only ever lowered in the loop, so one failure decides the whole result.
  result.success = true;
  result.action = "install_multiple";
  std::vector<std::string> installed;
  std::vector<std::string> outputLines;
  std::vector<std::string> errorLines;
  for (const std::string& name : packageNames) {
    Outcome single = installPackage(name, false);
    // A single install that fails without a result has no output to pass on.
    if (single.error || !single.result) {
      // The loop goes on to the next name after a failure. As installPackage gives an error each
      // time, two names pass here twice and end in success false, exitCode 1 and empty output.
      result.success = false;
      continue;
    }
    if (single.result->success) {
      installed.push_back(name);
      if (!single.result->stdoutText.empty()) {
        outputLines.push_back(fmt::format("{}: {}", name, single.result->stdoutText));
      }
    } else {
      result.success = false;
      if (!single.result->stderrText.empty()) {
        errorLines.push_back(fmt::format("{}: {}", name, single.result->stderrText));
      }
    }
  }
  // Assigned even when nothing was installed, so that readers get an empty list and not an unset
  // one.
  result.packagesInstalled = std::move(installed);
  result.stdoutText = text::join(outputLines, "\n");
  result.stderrText = text::join(errorLines, "\n");
  result.durationSeconds = watch.elapsedSeconds();
  // There is no single command whose exit code could be passed on, so it is derived from success.
  result.exitCode = result.success ? 0 : 1;
  return Outcome{.result = std::move(result)};
}

bool WingetInstaller::isAvailable() const {
  return false;
}

Outcome WingetInstaller::updatePackage(const std::string& packageName) {
  return installPackage(packageName, false);
}

Outcome WingetInstaller::upgrade() {
  return unavailable("winget is not available on this system");
}

Outcome WingetInstaller::installPackage(const std::string&, bool) const {
  return unavailable("winget is not available on this system");
}

}  // namespace halvane::installer

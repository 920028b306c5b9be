#pragma once

// Installers for the two Windows package types. This system cannot drive
// either, so they report themselves unavailable and every operation fails at
// once without running anything.

#include <string>
#include <vector>

#include "installer/installer.h"

namespace halvane::installer {

// Windows operating-system updates. Every operation gives no result and the
// error "Windows Update installer is only available on Windows".
class WindowsUpdateInstaller : public Installer {
 public:
  Outcome dryRun(const std::string& packageName) override;
  // "windows_update".
  std::string getPackageType() const override;
  Outcome install(const std::string& packageName) override;
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;
  // Always false.
  bool isAvailable() const override;
  Outcome updatePackage(const std::string& packageName) override;
  Outcome upgrade() override;

 private:
  Outcome installUpdates(const std::vector<std::string>& names, bool dryRun) const;
};

// Packages of the winget package manager. Single-package operations and
// Upgrade give no result and the error "winget is not available on this
// system"; installMultiple reports the failed installs in its result instead.
class WingetInstaller : public Installer {
 public:
  Outcome dryRun(const std::string& packageName) override;
  // "winget".
  std::string getPackageType() const override;
  Outcome install(const std::string& packageName) override;
  // Refuses an empty list; otherwise tries each package and returns a result
  // ("install_multiple", exitCode 1 when any failed) and no error.
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;
  // Always false.
  bool isAvailable() const override;
  Outcome updatePackage(const std::string& packageName) override;
  Outcome upgrade() override;

 private:
  Outcome installPackage(const std::string& name, bool dryRun) const;
};

}  // namespace halvane::installer

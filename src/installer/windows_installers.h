#pragma once

// The installers of the two Windows package types. This system can drive
// neither, so they report themselves unavailable and every operation fails at
// once without running anything: one installer, a row for each type.

#include <string>
#include <string_view>
#include <vector>

#include "installer/installer.h"

namespace halvane::installer {

// What a Windows package type answers on this system.
struct WindowsPackageType {
  std::string_view packageType;  // "windows_update"
  // The error of every operation that fails at once.
  std::string_view unavailable;
  // How installMultiple fails: at once like the rest, or, as winget's tries
  // each package, with the failed installs in its result.
  enum class Multiple { failsAtOnce, reportsEachInstall } multiple;
};

// Windows operating-system updates: every operation gives no result and the
// error "Windows Update installer is only available on Windows".
extern const WindowsPackageType kWindowsUpdate;

// Packages of the winget package manager: single-package operations and
// upgrade give no result and the error "winget is not available on this
// system"; installMultiple refuses an empty list and otherwise gives a
// failed result ("install_multiple", exitCode 1, no package installed) and
// no error.
extern const WindowsPackageType kWinget;

class WindowsInstaller : public Installer {
 public:
  explicit WindowsInstaller(const WindowsPackageType& type) : type_(type) {}

  Outcome dryRun(const std::string& packageName) override;
  std::string getPackageType() const override;
  Outcome install(const std::string& packageName) override;
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;
  // Always false.
  bool isAvailable() const override;
  Outcome updatePackage(const std::string& packageName) override;
  Outcome upgrade() override;

 private:
  Outcome unavailable() const;

  const WindowsPackageType& type_;
};

}  // namespace halvane::installer

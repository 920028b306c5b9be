#include "agent/installer_choice.h"

#include "installer/installer_factory.h"

namespace halvane::agent {

Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType) {
  auto made = installer::InstallerFactory(packageType);
  if (!made) {
    return failWrapped(fmt::format("failed to create installer for package type {}", packageType),
                       made.error());
  }
  if (!(*made)->IsAvailable()) {
    return fail("{} installer is not available on this system", packageType);
  }
  return made;
}

client::LogReport logEntryFrom(const std::string& commandID, std::string action, std::string result,
                               const client::InstallResult& outcome) {
  return client::LogReport{.CommandID = commandID,
                           .Action = std::move(action),
                           .Result = std::move(result),
                           .Stdout = outcome.Stdout,
                           .Stderr = outcome.Stderr,
                           .ExitCode = outcome.ExitCode,
                           .DurationSeconds = outcome.DurationSeconds};
}

const client::InstallResult& resultOf(const installer::Outcome& outcome) {
  static const client::InstallResult kNone;
  return outcome.result ? *outcome.result : kNone;
}

}  // namespace halvane::agent

#include "commands/installer_choice.h"

#include "installer/installer_factory.h"
#include "platform/base/text.h"
#include "platform/os/log.h"

namespace halvane::commands {

Result<std::unique_ptr<installer::Installer>> availableInstaller(const std::string& packageType) {
  // What the installers tell while they run is the service's to log.
  auto made = installer::installerFactory(packageType, log::write);
  if (!made) {
    return failWrapped(fmt::format("failed to create installer for package type {}", packageType),
                       made.error());
  }
  if (!(*made)->isAvailable()) {
    return fail("{} installer is not available on this system", packageType);
  }
  return made;
}

model::LogReport logEntryFrom(const std::string& commandId, std::string action, std::string result,
                              const model::InstallResult& outcome) {
  return model::LogReport{.commandId = commandId,
                          .action = std::move(action),
                          .result = std::move(result),
                          .stdoutText = outcome.stdoutText,
                          .stderrText = outcome.stderrText,
                          .exitCode = outcome.exitCode,
                          .durationSeconds = outcome.durationSeconds};
}

const model::InstallResult& resultOf(const installer::Outcome& outcome) {
  static const model::InstallResult kNone;
  return outcome.result ? *outcome.result : kNone;
}

Status reportInstallation(reports::ReportSender& reportSender, const Uuid& agentId,
                          const std::string& commandId, const std::string& action,
                          const installer::Outcome& outcome,
                          const std::vector<std::string>& includedDependencies,
                          const InstallationWording& wording) {
  const model::InstallResult& result = resultOf(outcome);
  if (outcome.error) {
    if (auto sent =
            reportSender.sendLog(agentId, logEntryFrom(commandId, action, "failed", result));
        !sent.status) {
      sent.logFailure(
          fmt::format("Failed to report installation failure: {}\n", sent.status.error().message));
    }
    return failWrapped("installation failed", *outcome.error);
  }

  const std::vector<std::string> installed =
      result.packagesInstalled.value_or(std::vector<std::string>{});
  model::LogReport entry = logEntryFrom(commandId, result.action, "success", result);
  if (!installed.empty())
    entry.stdoutText += "\nPackages installed: " + text::formatList(installed);
  if (!includedDependencies.empty()) {
    entry.stdoutText += "\nDependencies included: " + text::formatList(includedDependencies);
  }
  if (auto sent = reportSender.sendLog(agentId, entry); !sent.status) {
    sent.logFailure(
        fmt::format("Failed to report installation success: {}\n", sent.status.error().message));
  }
  if (result.success) {
    log::info(fmt::runtime(wording.succeeded), result.durationSeconds);
    if (!installed.empty()) log::info("  Packages installed: {}\n", text::formatList(installed));
  } else {
    log::error(fmt::runtime(wording.failed), result.durationSeconds);
    log::error("  Error: {}\n", result.errorMessage);
  }
  return {};
}

}  // namespace halvane::commands

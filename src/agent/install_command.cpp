/*
 * Carries out an install command in one of three ways, picked from its parameters: one named
 * package, several packages, or an upgrade of everything the installer handles. Whichever runs
 * leaves one outcome, which becomes a log entry for the server and lines in the local log. An
 * installer error is returned to the caller, whereas a log entry that cannot be sent is only
 * logged.
 */
#include "agent/install_command.h"

#include "agent/installer_choice.h"
#include "platform/log.h"
#include "platform/text.h"

namespace halvane::agent {
namespace {

std::vector<std::string> listOrEmpty(const client::StringList& list) {
  return list.value_or(std::vector<std::string>{});
}

// The package names of a multi-package install: every non-empty text
// parameter but the package type, in key order.
std::vector<std::string> packageNamesFrom(const Params& params) {
  // Opens `params` without a check, so the caller must make sure that it holds a value.
  std::vector<std::string> names;
  for (const auto& [key, value] : *params) {
    // With package_type "apt", a "curl", b 7 and c "", only curl is kept: b is not text and c is
    // empty.
    if (key == "package_type" || !value.is_string()) continue;
    std::string name = value.get<std::string>();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status handleInstallUpdates(client::Client& apiClient, const config::Config& cfg,
                            const std::string& commandID, const Params& params) {
  log::line("Installing updates...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  // Only the type is required; a missing package_name selects one of the other two ways.
  if (packageType.empty()) return fail("package_type parameter is required");

  auto chosen = availableInstaller(packageType);
  if (!chosen) return std::unexpected(chosen.error());
  installer::Installer& installer = **chosen;

  installer::Outcome outcome;
  std::string action;
  // The type, known to be present, is one parameter, so a size of 2 means there is at least one
  // more. With package_type alone the list stays empty and the last branch below upgrades
  // everything; the same happens when no other parameter holds a non-empty text.
  const std::vector<std::string> names = packageName.empty() && params && params->size() >= 2
                                             ? packageNamesFrom(params)
                                             : std::vector<std::string>{};
  if (!packageName.empty()) {
    log::printf("Updating package: {} (type: {})", packageName, packageType);
    outcome = installer.UpdatePackage(packageName);
    action = "update";
  } else if (!names.empty()) {
    log::printf("Installing multiple packages: {} (type: {})", text::formatList(names),
                packageType);
    outcome = installer.InstallMultiple(names);
    action = "install_multiple";
  } else {
    log::printf("Upgrading all packages (type: {})", packageType);
    outcome = installer.Upgrade();
    action = "upgrade";
  }
  // Taken before the error check because the failure entry carries the result as well.
  const client::InstallResult& result = resultOf(outcome);

  if (outcome.error) {
    if (auto sent =
            apiClient.ReportLog(cfg.AgentID, logEntryFrom(commandID, action, "failed", result));
        !sent) {
      log::printf("Failed to report installation failure: {}\n", sent.error().message);
    }
    return failWrapped("installation failed", *outcome.error);
  }

  const std::vector<std::string> installed = listOrEmpty(result.PackagesInstalled);
  // A success is filed under the action the installer's result names, while the failure entry
  // above uses the one chosen in this method.
  client::LogReport entry = logEntryFrom(commandID, result.Action, "success", result);
  if (!installed.empty()) entry.Stdout += "\nPackages installed: " + text::formatList(installed);
  if (auto sent = apiClient.ReportLog(cfg.AgentID, entry); !sent) {
    log::printf("Failed to report installation success: {}\n", sent.error().message);
  }
  if (result.Success) {
    log::printf("✓ Installation completed successfully in {} seconds\n", result.DurationSeconds);
    if (!installed.empty()) log::printf("  Packages installed: {}\n", text::formatList(installed));
  } else {
    log::printf("✗ Installation failed after {} seconds\n", result.DurationSeconds);
    log::printf("  Error: {}\n", result.ErrorMessage);
  }
  return {};
}

}  // namespace halvane::agent

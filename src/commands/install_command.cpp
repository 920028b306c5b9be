#include "commands/install_command.h"

#include "commands/installer_choice.h"
#include "platform/base/text.h"
#include "platform/os/log.h"

namespace halvane::commands {
namespace {

// The package names of a multi-package install: every non-empty text
// parameter but the package type, in key order.
std::vector<std::string> packageNamesFrom(const Params& params) {
  std::vector<std::string> names;
  for (const auto& [key, value] : *params) {
    if (key == "package_type" || !value.is_string()) continue;
    std::string name = value.get<std::string>();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status handleInstallUpdates(reports::ReportSender& reportSender, const config::Config& cfg,
                            const std::string& commandId, const Params& params) {
  log::info("Installing updates...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  if (packageType.empty())
    return fail(ErrorKind::invalidInput, "package_type parameter is required");

  auto chosen = availableInstaller(packageType);
  if (!chosen) return std::unexpected(chosen.error());
  installer::Installer& installer = **chosen;

  installer::Outcome outcome;
  std::string action;
  const std::vector<std::string> names = packageName.empty() && params && params->size() >= 2
                                             ? packageNamesFrom(params)
                                             : std::vector<std::string>{};
  if (!packageName.empty()) {
    log::info("Updating package: {} (type: {})", packageName, packageType);
    outcome = installer.updatePackage(packageName);
    action = "update";
  } else if (!names.empty()) {
    log::info("Installing multiple packages: {} (type: {})", text::formatList(names), packageType);
    outcome = installer.installMultiple(names);
    action = "install_multiple";
  } else {
    log::info("Upgrading all packages (type: {})", packageType);
    outcome = installer.upgrade();
    action = "upgrade";
  }
  return reportInstallation(reportSender, cfg.agentId, commandId, action, outcome, {},
                            {.succeeded = "✓ Installation completed successfully in {} seconds\n",
                             .failed = "✗ Installation failed after {} seconds\n"});
}

}  // namespace halvane::commands

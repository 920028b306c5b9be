#include "installer/docker_installer.h"

#include <utility>

#include <fmt/format.h>

#include "installer/name_checks.h"
#include "installer/stopwatch.h"
#include "platform/process.h"
#include "platform/quote.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "docker";

// The run's error text; empty when it succeeded.
std::string failureOf(const CommandRun& run) {
  return run.error ? run.error->message : std::string();
}

InstallResult dryRunResult(int64_t seconds) {
  InstallResult result;
  result.DurationSeconds = seconds;
  result.Dependencies = std::vector<std::string>{};
  result.IsDryRun = true;
  result.Action = "dry_run";
  return result;
}

}  // namespace

Outcome DockerInstaller::DryRun(const std::string& image) {
  if (auto refused = refuseInvalidNames({image}, kDockerNames)) return *refused;
  Stopwatch watch;
  CommandRun local = executor_.ExecuteCommand(kTool, {"image", "inspect", image});
  if (local.ok()) {
    InstallResult result = dryRunResult(watch.elapsedSeconds());
    result.Success = true;
    result.Stdout = fmt::format("Docker image {} is already available locally", image);
    result.Stderr = std::move(local.result.Stdout);
    return Outcome{.result = std::move(result)};
  }

  CommandRun remote = executor_.ExecuteCommand(kTool, {"manifest", "inspect", image});
  InstallResult result = dryRunResult(watch.elapsedSeconds());
  if (remote.ok()) {
    result.Success = true;
    result.Stdout = fmt::format("Docker image {} is available for download", image);
    result.Stderr = std::move(remote.result.Stdout);
    return Outcome{.result = std::move(result)};
  }
  result.ErrorMessage =
      fmt::format("Docker image {} not found locally or in remote registry", image);
  result.Stdout = std::move(local.result.Stdout);
  result.Stderr = std::move(remote.result.Stdout);
  result.ExitCode = remote.result.ExitCode;
  return Outcome{.result = std::move(result), .error = Error{"docker image not found"}};
}

std::string DockerInstaller::GetPackageType() const {
  return "docker_image";
}

Outcome DockerInstaller::Install(const std::string& image) {
  return Update(image);
}

Outcome DockerInstaller::InstallMultiple(const std::vector<std::string>& images) {
  if (auto refused = refuseNames(images, kDockerNames)) return *refused;
  Stopwatch watch;
  std::string combined;
  std::vector<std::string> errors;
  for (const std::string& image : images) {
    terminal::printf("Pulling Docker image: {}...\n", image);
    CommandRun pull = executor_.ExecuteCommand(kTool, {"pull", image});
    combined += pull.result.Stdout;
    if (pull.ok()) {
      terminal::printf("Successfully pulled image: {}\n", image);
    } else {
      errors.push_back(fmt::format("Failed to pull {}: {}", image, failureOf(pull)));
    }
  }

  InstallResult result;
  result.Stdout = std::move(combined);
  result.DurationSeconds = watch.elapsedSeconds();
  result.Action = "pull_multiple";
  if (!errors.empty()) {
    result.ErrorMessage = fmt::format("Docker pull errors: {}", text::join(errors, "; "));
    result.ExitCode = 1;
    return Outcome{.result = std::move(result),
                   .error = Error{"docker pull failed for some images"}};
  }
  result.Success = true;
  result.ContainersUpdated = images;
  return Outcome{.result = std::move(result)};
}

bool DockerInstaller::IsAvailable() const {
  return onPath(kTool);
}

Outcome DockerInstaller::UpdatePackage(const std::string& image) {
  return Update(image);
}

Outcome DockerInstaller::Upgrade() {
  InstallResult result;
  result.ErrorMessage = "Docker upgrade not implemented - use specific image updates";
  result.ExitCode = 1;
  result.Action = "upgrade";
  return Outcome{.result = std::move(result), .error = Error{"docker upgrade not implemented"}};
}

Outcome DockerInstaller::Update(const std::string& image) {
  if (auto refused = refuseInvalidNames({image}, kDockerNames)) return *refused;
  terminal::printf("Pulling Docker image: {}...\n", image);
  Stopwatch watch;
  CommandRun pull = executor_.ExecuteCommand(kTool, {"pull", image});
  InstallResult result;
  result.Stdout = pull.result.Stdout;
  result.DurationSeconds = watch.elapsedSeconds();
  result.Action = "pull";
  if (!pull.ok()) {
    result.ErrorMessage = fmt::format("Failed to pull Docker image: {}\nStdout: {}",
                                      failureOf(pull), pull.result.Stdout);
    result.ExitCode = pull.result.ExitCode;
    return Outcome{.result = std::move(result),
                   .error = Error{"docker pull failed: " + failureOf(pull)}};
  }
  // The tool's own lines stay lines; nothing in them reaches the terminal raw.
  terminal::printf("Successfully pulled image: {}\n",
                   escapeControls(pull.result.Stdout, LineFeeds::keep));
  result.Success = true;
  result.ContainersUpdated = std::vector<std::string>{};
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer

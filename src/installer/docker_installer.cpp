#include "installer/docker_installer.h"

#include <utility>

#include <fmt/format.h>

#include "installer/name_checks.h"
#include "installer/stopwatch.h"
#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace halvane::installer {
namespace {

// The tool is named, not resolved: sudo finds it on its own search path.
ProcessOutcome runDocker(std::vector<std::string> args) {
  args.insert(args.begin(), "docker");
  return runProcess("sudo", args, Capture::stdoutAndStderr,
                    limitsFor(ChildJob::imageCommand, "docker"));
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
  if (auto refused = refuseOptionLikeNames({image}, NameKind::image)) return *refused;
  Stopwatch watch;
  ProcessOutcome local = runDocker({"image", "inspect", image});
  if (local.succeeded()) {
    InstallResult result = dryRunResult(watch.elapsedSeconds());
    result.Success = true;
    result.Stdout = fmt::format("Docker image {} is already available locally", image);
    result.Stderr = std::move(local.output);
    return Outcome{.result = std::move(result)};
  }

  ProcessOutcome remote = runDocker({"manifest", "inspect", image});
  InstallResult result = dryRunResult(watch.elapsedSeconds());
  if (remote.succeeded()) {
    result.Success = true;
    result.Stdout = fmt::format("Docker image {} is available for download", image);
    result.Stderr = std::move(remote.output);
    return Outcome{.result = std::move(result)};
  }
  result.ErrorMessage =
      fmt::format("Docker image {} not found locally or in remote registry", image);
  result.Stdout = std::move(local.output);
  result.Stderr = std::move(remote.output);
  result.ExitCode = remote.exitCode();
  return Outcome{.result = std::move(result), .error = Error{"docker image not found"}};
}

std::string DockerInstaller::GetPackageType() const {
  return "docker_image";
}

Outcome DockerInstaller::Install(const std::string& image) {
  return Update(image);
}

Outcome DockerInstaller::InstallMultiple(const std::vector<std::string>& images) {
  if (auto refused = refuseNames(images, NameKind::image)) return *refused;
  Stopwatch watch;
  std::string combined;
  std::vector<std::string> errors;
  for (const std::string& image : images) {
    terminal::printf("Pulling Docker image: {}...\n", image);
    ProcessOutcome pull = runDocker({"pull", image});
    combined += pull.output;
    if (pull.succeeded()) {
      terminal::printf("Successfully pulled image: {}\n", image);
    } else {
      errors.push_back(fmt::format("Failed to pull {}: {}", image, pull.failure));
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
  return onPath("docker");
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
  if (auto refused = refuseOptionLikeNames({image}, NameKind::image)) return *refused;
  terminal::printf("Pulling Docker image: {}...\n", image);
  Stopwatch watch;
  ProcessOutcome pull = runDocker({"pull", image});
  InstallResult result;
  result.Stdout = pull.output;
  result.DurationSeconds = watch.elapsedSeconds();
  result.Action = "pull";
  if (!pull.succeeded()) {
    result.ErrorMessage =
        fmt::format("Failed to pull Docker image: {}\nStdout: {}", pull.failure, pull.output);
    result.ExitCode = pull.exitCode();
    return Outcome{.result = std::move(result),
                   .error = Error{"docker pull failed: " + pull.failure}};
  }
  terminal::printf("Successfully pulled image: {}\n", pull.output);
  result.Success = true;
  result.ContainersUpdated = std::vector<std::string>{};
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer

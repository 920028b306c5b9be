/*
 * Looks up and pulls Docker images by running docker through the executor, and turns each run into
 * an Outcome. Names are checked first, so a refused one returns before any command starts. A
 * single install or update ends in the same pull, while a list of images has its own loop that
 * carries on past failures. On failure both the result's errorMessage and the Outcome's error are
 * filled; on success the error stays empty.
 */
#include "installer/docker_installer.h"

#include <utility>

#include <fmt/format.h>

#include "installer/image_inspection.h"
#include "installer/name_checks.h"
#include "installer/stopwatch.h"
#include "packages/package_types.h"
#include "platform/base/quote.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "platform/os/terminal.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "docker";

// The run's error text; empty when it succeeded.
std::string failureOf(const CommandRun& run) {
  return run.error ? run.error->message : std::string();
}

// The fields that both answers of a dry run share. The caller still has to set success and the
// texts. The dependencies are an empty list, not an absent value.
InstallResult dryRunResult(int64_t seconds) {
  InstallResult result;
  result.durationSeconds = seconds;
  result.dependencies = std::vector<std::string>{};
  result.isDryRun = true;
  result.action = "dry_run";
  return result;
}

}  // namespace

Outcome DockerInstaller::dryRun(const std::string& image) {
  if (auto refused = refuseInvalidNames({image}, kDockerNames)) return *refused;
  Stopwatch watch;
  // Answers from the images on this machine without asking a registry, so a hit ends the dry run
  // here.
  CommandRun local = executor_.executeCommand(kTool, {"image", "inspect", image});
  if (local.ok()) {
    InstallResult result = dryRunResult(watch.elapsedSeconds());
    result.success = true;
    result.stdoutText = fmt::format("Docker image {} is already available locally", image);
    // The image's environment often holds secrets; it goes nowhere.
    result.stderrText = withEnvironmentHidden(local.result.stdoutText);
    return Outcome{.result = std::move(result)};
  }

  // Asks the registry for the manifest and downloads no layers. Any failure of this run, a network
  // error included, is reported below as an image that was not found.
  CommandRun remote = executor_.executeCommand(kTool, {"manifest", "inspect", image});
  // Built only now so that the duration covers both lookups.
  InstallResult result = dryRunResult(watch.elapsedSeconds());
  if (remote.ok()) {
    result.success = true;
    result.stdoutText = fmt::format("Docker image {} is available for download", image);
    result.stderrText = std::move(remote.result.stdoutText);
    return Outcome{.result = std::move(result)};
  }
  result.errorMessage =
      fmt::format("Docker image {} not found locally or in remote registry", image);
  // The two fields keep the lookups apart: stdoutText has the local one's output, stderrText the
  // registry's standard output. The exit code is that of the registry lookup.
  result.stdoutText = std::move(local.result.stdoutText);
  result.stderrText = std::move(remote.result.stdoutText);
  result.exitCode = remote.result.exitCode;
  return Outcome{.result = std::move(result), .error = Error{"docker image not found"}};
}

std::string DockerInstaller::getPackageType() const {
  return packages::kDockerImage;
}

Outcome DockerInstaller::install(const std::string& image) {
  return update(image);
}

Outcome DockerInstaller::installMultiple(const std::vector<std::string>& images) {
  // The whole list is checked before the first pull, so a refusal leaves no image half way through
  // the list pulled.
  if (auto refused = refuseNames(images, kDockerNames)) return *refused;
  Stopwatch watch;
  std::string combined;
  std::vector<std::string> errors;
  for (const std::string& image : images) {
    terminal::printf("Pulling Docker image: {}...\n", image);
    CommandRun pull = executor_.executeCommand(kTool, {"pull", image});
    // Taken before the outcome is looked at, so the output of failed pulls is kept too, in the
    // order of the images.
    combined += pull.result.stdoutText;
    if (pull.ok()) {
      terminal::printf("Successfully pulled image: {}\n", image);
    } else {
      // Noted, not returned: the images after this one are still pulled.
      errors.push_back(fmt::format("Failed to pull {}: {}", image, failureOf(pull)));
    }
  }

  InstallResult result;
  result.stdoutText = std::move(combined);
  result.durationSeconds = watch.elapsedSeconds();
  result.action = "pull_multiple";
  // One failure fails the whole call. With three images of which the second fails, the first and
  // third are pulled, but success is not set and the exit code is a fixed 1, not docker's. The
  // reason for each image is in errorMessage.
  if (!errors.empty()) {
    result.errorMessage = fmt::format("Docker pull errors: {}", text::join(errors, "; "));
    result.exitCode = 1;
    return Outcome{.result = std::move(result),
                   .error = Error{"docker pull failed for some images"}};
  }
  result.success = true;
  result.containersUpdated = images;
  return Outcome{.result = std::move(result)};
}

bool DockerInstaller::isAvailable() const {
  return onPath(kTool);
}

Outcome DockerInstaller::updatePackage(const std::string& image) {
  return update(image);
}

// Runs no command: it returns a fixed failure whatever the state of docker.
Outcome DockerInstaller::upgrade() {
  InstallResult result;
  result.errorMessage = "Docker upgrade not implemented - use specific image updates";
  result.exitCode = 1;
  result.action = "upgrade";
  return Outcome{.result = std::move(result), .error = Error{"docker upgrade not implemented"}};
}

// Shared by install and updatePackage, so both report the action "pull".
Outcome DockerInstaller::update(const std::string& image) {
  if (auto refused = refuseInvalidNames({image}, kDockerNames)) return *refused;
  terminal::printf("Pulling Docker image: {}...\n", image);
  Stopwatch watch;
  CommandRun pull = executor_.executeCommand(kTool, {"pull", image});
  InstallResult result;
  // Copied, not moved: the same text is read again below, in the error message or for the
  // terminal.
  result.stdoutText = pull.result.stdoutText;
  result.durationSeconds = watch.elapsedSeconds();
  result.action = "pull";
  if (!pull.ok()) {
    result.errorMessage = fmt::format("Failed to pull Docker image: {}\nStdout: {}",
                                      failureOf(pull), pull.result.stdoutText);
    result.exitCode = pull.result.exitCode;
    return Outcome{.result = std::move(result),
                   .error = Error{"docker pull failed: " + failureOf(pull)}};
  }
  // The tool's own lines stay lines; nothing in them reaches the terminal raw.
  terminal::printf("Successfully pulled image: {}\n",
                   escapeControls(pull.result.stdoutText, LineFeeds::keep));
  result.success = true;
  result.containersUpdated = std::vector<std::string>{};
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer

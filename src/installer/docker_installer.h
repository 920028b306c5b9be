#pragma once

#include <string>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"

namespace halvane::installer {

// Brings container images up to date by pulling them with docker, each
// command through the secure command executor (allow-listed, audited, run
// as "sudo FULL-PATH ..."); progress lines go to the terminal. Image names
// must be image references (isDockerImageName).
class DockerInstaller : public Installer {
 public:
  explicit DockerInstaller(SecureCommandExecutor executor = {}) : executor_(executor) {}

  // "docker image inspect IMAGE", and only when that fails "docker manifest
  // inspect IMAGE": `Stdout` carries the verdict, `Stderr` the inspection
  // output. Neither found: "docker image not found".
  Outcome DryRun(const std::string& image) override;

  // "docker_image".
  std::string GetPackageType() const override;

  // Update of the image.
  Outcome Install(const std::string& image) override;

  // Pulls every image in order, going on after failures; any failure fails the
  // whole with "docker pull failed for some images" and the list of failures.
  Outcome InstallMultiple(const std::vector<std::string>& images) override;

  // True when docker is on the search path.
  bool IsAvailable() const override;

  // Update of the image.
  Outcome UpdatePackage(const std::string& image) override;

  // Runs nothing: "docker upgrade not implemented".
  Outcome Upgrade() override;

  // "docker pull IMAGE". Failure: "docker pull failed: CAUSE".
  Outcome Update(const std::string& image);

 private:
  SecureCommandExecutor executor_;
};

}  // namespace halvane::installer

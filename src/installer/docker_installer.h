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
  // inspect IMAGE": `stdoutText` carries the verdict, `stderrText` the inspection
  // output, a local image's with its environment hidden (withEnvironmentHidden).
  // Neither found: "docker image not found".
  Outcome dryRun(const std::string& image) override;

  // "docker_image".
  std::string getPackageType() const override;

  // Update of the image.
  Outcome install(const std::string& image) override;

  // Pulls every image in order, going on after failures; any failure fails the
  // whole with "docker pull failed for some images" and the list of failures.
  Outcome installMultiple(const std::vector<std::string>& images) override;

  // True when docker is on the search path.
  bool isAvailable() const override;

  // Update of the image.
  Outcome updatePackage(const std::string& image) override;

  // Runs nothing: "docker upgrade not implemented".
  Outcome upgrade() override;

  // "docker pull IMAGE". Failure: "docker pull failed: CAUSE".
  Outcome update(const std::string& image);

 private:
  SecureCommandExecutor executor_;
};

}  // namespace halvane::installer

/*
 * Maps a package-type name to a function that makes its installer. The lookup goes through a
 * constant table, and the makers share one signature so that tools, Windows types and Docker fit
 * in it, though only the tool makers use the notices.
 */
#include "installer/installer_factory.h"

#include <array>
#include <utility>

#include "installer/apt_installer.h"
#include "installer/dnf_installer.h"
#include "installer/docker_installer.h"
#include "installer/windows_installers.h"
#include "packages/package_types.h"
#include "platform/os/process.h"

namespace halvane::installer {
namespace {

using Maker = Result<std::unique_ptr<Installer>> (*)(const log::Sink& notices);

template <class T>
Result<std::unique_ptr<Installer>> makeTool(const log::Sink& notices) {
  return std::make_unique<T>(SecureCommandExecutor{}, LockWait{}, notices);
}

// The type is a reference template argument, so it must name an object with static storage
// duration.
template <const WindowsPackageType& type>
Result<std::unique_ptr<Installer>> makeWindows(const log::Sink& /*notices*/) {
  return std::make_unique<WindowsInstaller>(type);
}

// Pulls need the docker tool, so without it there is no Docker installer.
Result<std::unique_ptr<Installer>> makeDocker(const log::Sink& /*notices*/) {
  if (Result<std::string> docker = lookPath("docker"); !docker) {
    return std::unexpected(docker.error());
  }
  return std::make_unique<DockerInstaller>();
}

struct Entry {
  std::string_view packageType;
  Maker maker;
};

// The size must match the number of rows. A spare entry would have an empty name and a null maker,
// so looking up "" would match it and call through the null pointer.
constexpr std::array<Entry, 5> kInstallers = {{
    {packages::kApt, &makeTool<AptInstaller>},
    {packages::kDnf, &makeTool<DnfInstaller>},
    {packages::kDockerImage, &makeDocker},
    {"windows_update", &makeWindows<kWindowsUpdate>},
    {"winget", &makeWindows<kWinget>},
}};

}  // namespace

Result<std::unique_ptr<Installer>> installerFactory(std::string_view packageType,
                                                    const log::Sink& notices) {
  for (const Entry& entry : kInstallers) {
    if (entry.packageType == packageType) return entry.maker(notices);
  }
  return fail(ErrorKind::invalidInput, "unsupported package type: {}", packageType);
}

}  // namespace halvane::installer

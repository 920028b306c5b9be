/*
 * Checks which names the factory accepts and what error the others get. The table test runs with a
 * stub docker on the search path, and a separate test empties the path to show that Docker alone
 * depends on its tool when the installer is made.
 */
#include "installer/installer_factory.h"

#include <cctype>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"

namespace halvane::installer {
namespace {

// A row expects either an installer or an error: "served" decides which, and "error" is compared
// only when "served" is empty.
struct Case {
  const char* packageType;
  const char* served;  // getPackageType() of the installer; empty: none is made
  const char* error;
};

class InstallerFactoryTest : public ::testing::TestWithParam<Case> {};

// With a docker tool on the search path.
TEST_P(InstallerFactoryTest, MapsTheNameExactly) {
  const Case& c = GetParam();
  testing::StubTools tools;
  tools.add("docker");

  Result<std::unique_ptr<Installer>> installer = installerFactory(c.packageType, {});

  if (*c.served != '\0') {
    ASSERT_TRUE(installer.has_value()) << installer.error().message;
    ASSERT_NE(installer->get(), nullptr);
    EXPECT_EQ((*installer)->getPackageType(), c.served);
  } else {
    ASSERT_FALSE(installer.has_value());
    EXPECT_EQ(installer.error().message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, InstallerFactoryTest,
    ::testing::Values(Case{"apt", "apt", ""}, Case{"dnf", "dnf", ""},
                      Case{"docker_image", "docker_image", ""},
                      Case{"windows_update", "windows_update", ""}, Case{"winget", "winget", ""},
                      Case{"APT", "", "unsupported package type: APT"},
                      Case{"DNF", "", "unsupported package type: DNF"},
                      Case{"docker", "", "unsupported package type: docker"},
                      Case{"docker-image", "", "unsupported package type: docker-image"},
                      Case{" apt", "", "unsupported package type:  apt"},
                      Case{"", "", "unsupported package type: "}),
    [](const auto& info) {
      // Test names may not hold characters such as "-" or a space, so these become "_". The index
      // keeps the results apart: "docker_image" gives "N2_docker_image" and "docker-image" gives
      // "N8_docker_image".
      std::string name;
      for (char ch : std::string(info.param.packageType)) {
        // std::isalnum is undefined for negative values other than EOF, which a plain char can
        // hold, hence the cast.
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return "N" + std::to_string(info.index) + "_" + name;
    });

TEST(InstallerFactoryWithoutDockerTest, DockerImageFailsWithTheLookupError) {
  testing::TempDir empty;
  // Declared after the directory, so it is destroyed first and the directory outlives the changed
  // PATH.
  testing::ScopedEnv path("PATH", empty.path());

  Result<std::unique_ptr<Installer>> docker = installerFactory("docker_image", {});
  ASSERT_FALSE(docker.has_value());
  EXPECT_EQ(docker.error().message, "exec: \"docker\": executable file not found in $PATH");

  // The others do not ask for their tools.
  for (const char* type : {"apt", "dnf", "windows_update", "winget"}) {
    Result<std::unique_ptr<Installer>> installer = installerFactory(type, {});
    ASSERT_TRUE(installer.has_value()) << type;
    // Being made does not mean being usable: these installers exist without their tools and report
    // that through isAvailable().
    EXPECT_FALSE((*installer)->isAvailable()) << type;
  }
}

}  // namespace
}  // namespace halvane::installer

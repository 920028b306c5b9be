#include "installer/name_checks.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/installer_factory.h"
#include "platform/terminal.h"
#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;

struct Case {
  const char* name;
  const char* packageType;
  std::function<Outcome(Installer&)> operation;
  std::string error;
  std::string errorMessage;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class NameRefusalTest : public ::testing::TestWithParam<Case> {};

// Every tool is a stub that would record a call, so "nothing ran" is seen.
TEST_P(NameRefusalTest, RefusesBeforeAnythingRuns) {
  const Case& c = GetParam();
  testing::StubTools tools;
  tools.addPassThroughSudo();
  tools.add("apt-get");
  tools.add("dnf");
  tools.add("docker");
  terminal::Capture terminal;
  Result<std::unique_ptr<Installer>> installer = InstallerFactory(c.packageType);
  ASSERT_TRUE(installer.has_value()) << installer.error().message;

  Outcome outcome = c.operation(**installer);

  EXPECT_THAT(tools.calls(), IsEmpty());
  EXPECT_EQ(terminal.text(), "");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, c.error);
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.result->ErrorMessage, c.errorMessage);
  EXPECT_FALSE(outcome.result->Success);
  // Nothing else is set.
  EXPECT_EQ(outcome.result->Stdout, "");
  EXPECT_EQ(outcome.result->ExitCode, 0);
  EXPECT_EQ(outcome.result->Action, "");
  EXPECT_FALSE(outcome.result->IsDryRun);
  EXPECT_FALSE(outcome.result->Dependencies.has_value());
  EXPECT_FALSE(outcome.result->PackagesInstalled.has_value());
}

using Names = std::vector<std::string>;
const char* kNoPackages = "no packages specified";
const char* kNoPackagesMessage = "No packages specified for installation";

INSTANTIATE_TEST_SUITE_P(
    Installers, NameRefusalTest,
    ::testing::Values(
        Case{"AptEmptyList", "apt", [](Installer& i) { return i.InstallMultiple({}); }, kNoPackages,
             kNoPackagesMessage},
        Case{"DnfEmptyList", "dnf", [](Installer& i) { return i.InstallMultiple({}); }, kNoPackages,
             kNoPackagesMessage},
        Case{"WingetEmptyList", "winget", [](Installer& i) { return i.InstallMultiple({}); },
             kNoPackages, kNoPackagesMessage},
        Case{"DockerEmptyList", "docker_image", [](Installer& i) { return i.InstallMultiple({}); },
             "no images specified", "No images specified for installation"},
        Case{"AptOptionInList", "apt",
             [](Installer& i) {
               return i.InstallMultiple(Names{"foo", "-oDebug::pkgDPkgPM=1"});
             },
             "invalid package name: -oDebug::pkgDPkgPM=1",
             "Invalid package name: -oDebug::pkgDPkgPM=1"},
        Case{"AptInstall", "apt", [](Installer& i) { return i.Install("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"AptUpdatePackage", "apt", [](Installer& i) { return i.UpdatePackage("--purge"); },
             "invalid package name: --purge", "Invalid package name: --purge"},
        Case{"AptDryRun", "apt", [](Installer& i) { return i.DryRun("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DnfOptionInList", "dnf",
             [](Installer& i) {
               return i.InstallMultiple(Names{"--nogpgcheck", "foo"});
             },
             "invalid package name: --nogpgcheck", "Invalid package name: --nogpgcheck"},
        Case{"DnfUpdatePackage", "dnf", [](Installer& i) { return i.UpdatePackage("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DnfDryRun", "dnf", [](Installer& i) { return i.DryRun("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DockerOptionInList", "docker_image",
             [](Installer& i) {
               return i.InstallMultiple(Names{"app", "--all-tags"});
             },
             "invalid image name: --all-tags", "Invalid image name: --all-tags"},
        Case{"DockerUpdatePackage", "docker_image",
             [](Installer& i) { return i.UpdatePackage("-q"); }, "invalid image name: -q",
             "Invalid image name: -q"},
        Case{"DockerDryRun", "docker_image", [](Installer& i) { return i.DryRun("-q"); },
             "invalid image name: -q", "Invalid image name: -q"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hyphen inside a name is ordinary ("libbar-a").
TEST(NameChecksTest, OnlyALeadingHyphenIsRefused) {
  EXPECT_FALSE(refuseNames({"libbar-a", "gcc-c++", "x-"}, NameKind::package).has_value());
  EXPECT_TRUE(refuseNames({"libbar-a", "-a"}, NameKind::package).has_value());
}

}  // namespace
}  // namespace halvane::installer

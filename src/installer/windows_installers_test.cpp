#include "installer/windows_installers.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;

struct Case {
  const char* name;
  std::function<Outcome()> operation;
  std::string error;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class UnavailableOperationTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnavailableOperationTest, GivesNoResultAndTheError) {
  Outcome outcome = GetParam().operation();
  EXPECT_FALSE(outcome.result.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, GetParam().error);
}

const char* kWindowsOnly = "Windows Update installer is only available on Windows";
const char* kNoWinget = "winget is not available on this system";

INSTANTIATE_TEST_SUITE_P(
    Operations, UnavailableOperationTest,
    ::testing::Values(
        Case{"WindowsDryRun", [] { return WindowsUpdateInstaller().DryRun("KB1"); }, kWindowsOnly},
        Case{"WindowsInstall", [] { return WindowsUpdateInstaller().Install("KB1"); },
             kWindowsOnly},
        Case{"WindowsInstallMultiple",
             [] {
               return WindowsUpdateInstaller().InstallMultiple({"KB1", "KB2"});
             },
             kWindowsOnly},
        Case{"WindowsInstallMultipleEmpty",
             [] { return WindowsUpdateInstaller().InstallMultiple({}); }, kWindowsOnly},
        Case{"WindowsUpdatePackage", [] { return WindowsUpdateInstaller().UpdatePackage("KB1"); },
             kWindowsOnly},
        Case{"WindowsUpgrade", [] { return WindowsUpdateInstaller().Upgrade(); }, kWindowsOnly},
        Case{"WingetDryRun", [] { return WingetInstaller().DryRun("Git.Git"); }, kNoWinget},
        Case{"WingetInstall", [] { return WingetInstaller().Install("Git.Git"); }, kNoWinget},
        Case{"WingetUpdatePackage", [] { return WingetInstaller().UpdatePackage("Git.Git"); },
             kNoWinget},
        Case{"WingetUpgrade", [] { return WingetInstaller().Upgrade(); }, kNoWinget}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsInstallersTest, AreNeverAvailable) {
  EXPECT_FALSE(WindowsUpdateInstaller().IsAvailable());
  EXPECT_FALSE(WingetInstaller().IsAvailable());
}

// Each single install fails, which the multi-install reports in its result.
TEST(WingetInstallerTest, InstallMultipleReportsFailureInTheResult) {
  Outcome outcome = WingetInstaller().InstallMultiple({"Git.Git", "Mozilla.Firefox"});

  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Action, "install_multiple");
  EXPECT_EQ(r.ErrorMessage, "");
  ASSERT_TRUE(r.PackagesInstalled.has_value());
  EXPECT_THAT(*r.PackagesInstalled, IsEmpty());
}

}  // namespace
}  // namespace halvane::installer

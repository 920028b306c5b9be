#include "installer/windows_installers.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores; the operation is run only inside the test body.
struct Case {
  const char* name;
  std::function<Outcome()> operation;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// prints the short name instead of the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class UnavailableOperationTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnavailableOperationTest, GivesNoResultAndTheError) {
  Outcome outcome = GetParam().operation();
  EXPECT_FALSE(outcome.result.has_value());
  // Stops the test here if there is no error, since the next line dereferences it.
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, GetParam().error);
}

const char* kWindowsOnly = "Windows Update installer is only available on Windows";
const char* kNoWinget = "winget is not available on this system";

INSTANTIATE_TEST_SUITE_P(
    Operations, UnavailableOperationTest,
    ::testing::Values(
        Case{"WindowsDryRun", [] { return WindowsInstaller(kWindowsUpdate).dryRun("KB1"); },
             kWindowsOnly},
        Case{"WindowsInstall", [] { return WindowsInstaller(kWindowsUpdate).install("KB1"); },
             kWindowsOnly},
        Case{"WindowsInstallMultiple",
             [] {
               return WindowsInstaller(kWindowsUpdate).installMultiple({"KB1", "KB2"});
             },
             kWindowsOnly},
        Case{"WindowsInstallMultipleEmpty",
             [] { return WindowsInstaller(kWindowsUpdate).installMultiple({}); }, kWindowsOnly},
        Case{"WindowsUpdatePackage",
             [] { return WindowsInstaller(kWindowsUpdate).updatePackage("KB1"); }, kWindowsOnly},
        Case{"WindowsUpgrade", [] { return WindowsInstaller(kWindowsUpdate).upgrade(); },
             kWindowsOnly},
        Case{"WingetDryRun", [] { return WindowsInstaller(kWinget).dryRun("Git.Git"); }, kNoWinget},
        Case{"WingetInstall", [] { return WindowsInstaller(kWinget).install("Git.Git"); },
             kNoWinget},
        Case{"WingetUpdatePackage",
             [] { return WindowsInstaller(kWinget).updatePackage("Git.Git"); }, kNoWinget},
        Case{"WingetUpgrade", [] { return WindowsInstaller(kWinget).upgrade(); }, kNoWinget}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsInstallersTest, AreNeverAvailable) {
  EXPECT_FALSE(WindowsInstaller(kWindowsUpdate).isAvailable());
  EXPECT_FALSE(WindowsInstaller(kWinget).isAvailable());
}

// Each single install fails, which the multi-install reports in its result.
TEST(WingetInstallerTest, InstallMultipleReportsFailureInTheResult) {
  Outcome outcome = WindowsInstaller(kWinget).installMultiple({"Git.Git", "Mozilla.Firefox"});

  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.stdoutText, "");
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.action, "install_multiple");
  EXPECT_EQ(r.errorMessage, "");
  ASSERT_TRUE(r.packagesInstalled.has_value());
  EXPECT_THAT(*r.packagesInstalled, IsEmpty());
}

}  // namespace
}  // namespace halvane::installer

#include "packages/planned_removals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testbed.h"

namespace halvane::packages {
namespace {

using Names = std::vector<std::string>;

// Real plans from the test beds: clash conflicts with foo and qux (apt-get
// prints the same plan when --no-remove makes it refuse), successor
// obsoletes baz, bar only adds its libraries, and dnf refuses clash's
// conflict outright.
TEST(PlannedRemovalsTest, RealPlansNameWhatTheyRemove) {
  EXPECT_EQ(
      parseRemovalsFromAptOutput(testing::readTestbedSample("apt/apt-get-dry-run-clash.stdout")),
      (Names{"foo", "qux"}));
  EXPECT_EQ(
      parseRemovalsFromAptOutput(testing::readTestbedSample("apt/apt-get-install-clash.stdout")),
      (Names{"foo", "qux"}));
  EXPECT_EQ(
      parseRemovalsFromAptOutput(testing::readTestbedSample("apt/apt-get-dry-run-bar.stdout")),
      Names{});
  EXPECT_EQ(parseRemovalsFromDnfOutput(
                testing::readTestbedSample("dnf/dnf-install-dry-successor.stdout")),
            Names{"baz"});
  EXPECT_EQ(
      parseRemovalsFromDnfOutput(testing::readTestbedSample("dnf/dnf-install-dry-bar.stdout")),
      Names{});
  EXPECT_EQ(
      parseRemovalsFromDnfOutput(testing::readTestbedSample("dnf/dnf-install-dry-clash.stdout") +
                                 testing::readTestbedSample("dnf/dnf-install-dry-clash.stderr")),
      Names{});
}

struct Case {
  const char* name;
  const char* output;
  Names expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class AptRemovalsTest : public ::testing::TestWithParam<Case> {};

TEST_P(AptRemovalsTest, ReadsTheRemovedSection) {
  EXPECT_EQ(parseRemovalsFromAptOutput(GetParam().output), GetParam().expected);
}

const Case kAptCases[] = {
    {"WrappedOverLines",
     "The following packages will be REMOVED:\n  foo qux\n  libold1\n"
     "The following NEW packages will be installed:\n  clash\n",
     {"foo", "qux", "libold1"}},
    // A purge marks its packages with "*".
    {"Purged", "The following packages will be REMOVED:\n  foo* qux*\n", {"foo", "qux"}},
    // Only the section's indented lines; words that are no package name go.
    {"OnlyTheSection",
     "The following packages will be REMOVED:\n  foo Bar -o\nRemv qux [1.0]\n",
     {"foo"}},
    {"NoSection", "0 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Plans, AptRemovalsTest, ::testing::ValuesIn(kAptCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DnfRemovalsTest : public ::testing::TestWithParam<Case> {};

TEST_P(DnfRemovalsTest, ReadsTheTransactionTable) {
  EXPECT_EQ(parseRemovalsFromDnfOutput(GetParam().output), GetParam().expected);
}

const Case kDnfCases[] = {
    // What dnf planned for clash with --allowerasing: successor replaces
    // baz, and foo goes.
    {"ReplacedAndRemovedDependents",
     "Installing:\n"
     " clash               noarch           1.0-1             testbed           5.5 k\n"
     " successor           noarch           1.0-1             testbed           5.5 k\n"
     "     replacing  baz.noarch 1.0-1\n"
     "Removing dependent packages:\n"
     " foo                 noarch           1.0-1             @System             0  \n"
     "\n"
     "Transaction Summary\n",
     {"baz", "foo"}},
    // An install-only package (foo here, the kernel on a real host) keeps a
    // few versions: the oldest goes as the newest comes. Nothing is removed.
    {"AnInstallOnlyPackageKeepsItsName",
     "Installing:\n"
     " foo          noarch          1.1-1             testbed-security          5.4 k\n"
     "Removing:\n"
     " foo          noarch          0.9-1             @testbed                    0  \n"
     "\n"
     "Transaction Summary\n",
     {}},
    {"ARemovalBesideAnUpgrade",
     "Upgrading:\n"
     " foo          noarch          1.1-1             testbed-security          5.4 k\n"
     "Removing unused dependencies:\n"
     " libold       x86_64          2.0-1             @System                     0  \n"
     " libold       i686            2.0-1             @System                     0  \n",
     {"libold"}},
    // A long name has its columns on the next line, indented further.
    {"ALongName",
     "Removing:\n"
     " python3-a-very-long-package-name-indeed\n"
     "              noarch          1.0-1             @System                     0  \n",
     {"python3-a-very-long-package-name-indeed"}},
    {"NoRpmName", "Removing:\n @core  noarch  1.0-1  @System  0\n", {}},
    {"NoTable", "Package foo-1.0-1.noarch is already installed.\nNothing to do.\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Plans, DnfRemovalsTest, ::testing::ValuesIn(kDnfCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvane::packages

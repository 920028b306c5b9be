/*
 * Runs a table of command lines through the validator and compares its answer with the text the
 * row expects, where an empty text stands for acceptance. One parameterised test body serves the
 * whole table, so a new rule or edge case is covered by adding a row. The rows also pin the order
 * of the checks: where a command breaks two rules at once, the expected message shows which one is
 * reported. A plain test at the end gives one argument list to two tools and expects different
 * answers, so that the rules of one tool cannot be applied to another unnoticed.
 */
#include "installer/command_validation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvane::installer {
namespace {

// One row of the table: a command split the way the validator takes it, and the answer it must
// give. The fields are filled by position, so their order must match the rows of kCases.
struct Case {
  // Becomes the last part of the test's name. GoogleTest accepts letters, digits and underscores
  // there and refuses repeats, so a new row needs a name no other row has.
  const char* name;
  std::string base;
  // Without the base command: "apt-get update" is base "apt-get" and args {"update"}. An empty
  // list is a case of its own, reported before the base command is looked at.
  std::vector<std::string> args;
  std::string error;  // empty: the command passes
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Case. Without it the listing of a failed test would show the bytes of the
// struct in place of the row's name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state: a row depends on its own fields alone, and the rows can run in any order or
// singly by filter.
class ValidateCommandTest : public ::testing::TestWithParam<Case> {};

// Calls the validator once and branches on what the row expects. The accepting branch prints the
// unexpected message; the refusing one compares the whole text, so a right refusal with the wrong
// wording fails too.
TEST_P(ValidateCommandTest, GivesTheRuleMessageOrPasses) {
  const Case& c = GetParam();
  Status status = validateCommand(c.base, c.args);
  // The empty text is what selects the accepting branch. A refusal with an empty message could
  // therefore not be written as a row.
  if (c.error.empty()) {
    // The streamed part is evaluated only when the expectation fails, which is when there is an
    // error to read.
    EXPECT_TRUE(status.has_value()) << status.error().message;
  } else {
    // An ASSERT, since the next line reads the error: with an accepted command there is none, and
    // the test must end here.
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, c.error);
  }
}

// Rows that break two rules fix which check comes first. For example yum with no arguments gives
// "no arguments provided for command: yum", not "command not allowed: yum"; and apt-get install
// with --allow-unauthenticated but no -y gives the message about -y. Changing the order of the
// checks in the validator therefore changes the expected texts here. Where the refused option's
// value is a separate argument, apt-get's message shows both ("-o APT::Cmd::Pattern-Only=1"),
// while dnf's shows the option alone ("--setopt").
const Case kCases[] = {
    // General rules, in their order.
    {"NoArguments", "apt-get", {}, "no arguments provided for command: apt-get"},
    {"NoArgumentsBeforeUnknownBase", "yum", {}, "no arguments provided for command: yum"},
    {"UnknownBase", "yum", {"install", "-y", "foo"}, "command not allowed: yum"},
    {"BaseIsCaseSensitive", "APT-GET", {"update"}, "command not allowed: APT-GET"},
    {"FullPathIsNotABase", "/usr/bin/apt-get", {"update"}, "command not allowed: /usr/bin/apt-get"},
    {"UnknownSubcommand",
     "apt-get",
     {"remove", "-y", "foo"},
     "command not allowed: apt-get remove"},
    {"SubcommandMustComeFirst",
     "apt-get",
     {"-y", "install", "foo"},
     "command not allowed: apt-get -y"},
    {"DnfRemove", "dnf", {"remove", "-y", "foo"}, "command not allowed: dnf remove"},
    {"DockerRun", "docker", {"run", "alpine"}, "command not allowed: docker run"},

    // apt-get.
    {"AptUpdate", "apt-get", {"update"}, ""},
    {"AptInstallWithoutYes",
     "apt-get",
     {"install", "foo"},
     "apt-get install must include -y or --yes flag"},
    {"AptInstallYesLong", "apt-get", {"install", "--dry-run", "--yes", "foo"}, ""},
    {"AptInstallYesShort", "apt-get", {"install", "-y", "foo", "bar"}, ""},
    {"AptInstallYesIsExact",
     "apt-get",
     {"install", "-yes", "--YES", "foo"},
     "apt-get install must include -y or --yes flag"},
    {"AptYesCheckedBeforeDangerousFlags",
     "apt-get",
     {"install", "--allow-unauthenticated", "foo"},
     "apt-get install must include -y or --yes flag"},
    {"AptAllowUnauthenticated",
     "apt-get",
     {"install", "-y", "--allow-unauthenticated", "foo"},
     "dangerous flag not allowed: --allow-unauthenticated"},
    {"AptAllowInsecureRepositories",
     "apt-get",
     {"install", "-y", "--allow-insecure-repositories", "foo"},
     "dangerous flag not allowed: --allow-insecure-repositories"},
    // The rule's order decides, not the command line's.
    {"AptDangerousFlagsInRuleOrder",
     "apt-get",
     {"install", "-y", "--allow-insecure-repositories", "--allow-unauthenticated", "foo"},
     "dangerous flag not allowed: --allow-unauthenticated"},
    {"AptUpgradeWithoutYes",
     "apt-get",
     {"upgrade"},
     "apt-get upgrade must include -y or --yes flag"},
    {"AptUpgradeIgnoresDangerousFlags",
     "apt-get",
     {"upgrade", "-y", "--allow-unauthenticated"},
     ""},
    {"AptUpgradeYesLong", "apt-get", {"upgrade", "--yes"}, ""},
    // Of apt-get's configuration options only the wait for dpkg's lock passes.
    {"AptLockTimeout", "apt-get", {"install", "-y", "-o", "DPkg::Lock::Timeout=300", "foo"}, ""},
    {"AptLockTimeoutOnUpgrade", "apt-get", {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=0"}, ""},
    {"AptOtherSetting",
     "apt-get",
     {"install", "-y", "-o", "APT::Get::AllowUnauthenticated=true", "foo"},
     "apt-get option not allowed: -o APT::Get::AllowUnauthenticated=true"},
    {"AptHookOnUpdate",
     "apt-get",
     {"update", "-o", "APT::Update::Pre-Invoke::=/bin/sh"},
     "apt-get option not allowed: -o APT::Update::Pre-Invoke::=/bin/sh"},
    {"AptLockTimeoutNotANumber",
     "apt-get",
     {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=1;x"},
     "apt-get option not allowed: -o DPkg::Lock::Timeout=1;x"},
    {"AptSettingJoined",
     "apt-get",
     {"upgrade", "-y", "-oDPkg::Lock::Timeout=5"},
     "apt-get option not allowed: -oDPkg::Lock::Timeout=5"},
    {"AptLongOption",
     "apt-get",
     {"upgrade", "-y", "--option", "DPkg::Lock::Timeout=5x"},
     "apt-get option not allowed: --option DPkg::Lock::Timeout=5x"},
    {"AptOptionWithoutValue",
     "apt-get",
     {"install", "-y", "foo", "-o"},
     "apt-get option not allowed: -o"},
    {"AptConfigFile",
     "apt-get",
     {"update", "-c", "/tmp/evil.conf"},
     "apt-get option not allowed: -c /tmp/evil.conf"},
    // Names are names: apt-get reads none of them as a pattern.
    {"AptPatternOnly",
     "apt-get",
     {"install", "-y", "--no-remove", "-o", "APT::Cmd::Pattern-Only=true", "-o",
      "DPkg::Lock::Timeout=300", "foo"},
     ""},
    {"AptPatternOnlyOnUpdate", "apt-get", {"update", "-o", "APT::Cmd::Pattern-Only=true"}, ""},
    {"AptPatternOnlyOff",
     "apt-get",
     {"install", "-y", "-o", "APT::Cmd::Pattern-Only=false", "foo"},
     "apt-get option not allowed: -o APT::Cmd::Pattern-Only=false"},
    {"AptPatternOnlyWithANumber",
     "apt-get",
     {"install", "-y", "-o", "APT::Cmd::Pattern-Only=1", "foo"},
     "apt-get option not allowed: -o APT::Cmd::Pattern-Only=1"},
    {"AptPatternOnlyJoined",
     "apt-get",
     {"install", "-y", "--option=APT::Cmd::Pattern-Only=true", "foo"},
     "apt-get option not allowed: --option=APT::Cmd::Pattern-Only=true"},
    // Nothing that lets apt-get remove packages: a later --remove undoes --no-remove.
    {"AptRemoveAfterNoRemove",
     "apt-get",
     {"install", "-y", "--no-remove", "--remove", "clash"},
     "dangerous flag not allowed: --remove"},
    {"AptRemoveWithAValue",
     "apt-get",
     {"upgrade", "-y", "--no-remove", "--remove=1"},
     "dangerous flag not allowed: --remove=1"},
    {"AptAutoRemove",
     "apt-get",
     {"install", "-y", "--auto-remove", "foo"},
     "dangerous flag not allowed: --auto-remove"},
    {"AptAutoremove",
     "apt-get",
     {"install", "--dry-run", "--yes", "--autoremove", "foo"},
     "dangerous flag not allowed: --autoremove"},
    {"AptNoRemove", "apt-get", {"upgrade", "-y", "--no-remove"}, ""},

    // dnf.
    {"DnfMakecache", "dnf", {"makecache"}, ""},
    {"DnfInstallAssumeno", "dnf", {"install", "--assumeno", "foo"}, ""},
    {"DnfInstallDownloadonly", "dnf", {"install", "--downloadonly", "foo"}, ""},
    {"DnfInstallDryRunForm", "dnf", {"install", "--assumeno", "--downloadonly", "foo"}, ""},
    {"DnfInstallWithoutYes", "dnf", {"install", "foo"}, "dnf install must include -y flag"},
    {"DnfInstallLongYesIsNotYes",
     "dnf",
     {"install", "--yes", "foo"},
     "dnf install must include -y flag"},
    {"DnfInstallYes", "dnf", {"install", "-y", "foo"}, ""},
    {"DnfRefreshWithoutYes", "dnf", {"refresh"}, "dnf refresh must include -y flag"},
    {"DnfRefreshYes", "dnf", {"refresh", "-y"}, ""},
    {"DnfUpgradeWithoutYes", "dnf", {"upgrade", "foo"}, "dnf upgrade must include -y flag"},
    {"DnfUpgradeYes", "dnf", {"upgrade", "-y"}, ""},
    // Of dnf's settings only the one that stops it waiting for its lock passes.
    {"DnfExitOnLock", "dnf", {"upgrade", "-y", "--setopt=exit_on_lock=True", "foo"}, ""},
    {"DnfExitOnLockMakecache", "dnf", {"makecache", "--setopt=exit_on_lock=True"}, ""},
    {"DnfOtherSetting",
     "dnf",
     {"install", "-y", "--setopt=gpgcheck=0", "foo"},
     "dnf option not allowed: --setopt=gpgcheck=0"},
    // Checked before a dry run's flags accept the command.
    {"DnfOtherSettingInADryRun",
     "dnf",
     {"install", "--assumeno", "--setopt", "gpgcheck=0", "foo"},
     "dnf option not allowed: --setopt"},
    {"DnfConfigFile",
     "dnf",
     {"makecache", "--config=/tmp/evil.conf"},
     "dnf option not allowed: --config=/tmp/evil.conf"},
    // dnf takes any unambiguous start of a long option for the option.
    {"DnfSettingAbbreviated",
     "dnf",
     {"install", "-y", "--seto=gpgcheck=0", "foo"},
     "dnf option not allowed: --seto=gpgcheck=0"},
    {"DnfConfigFileAbbreviated",
     "dnf",
     {"makecache", "--conf", "/tmp/evil.conf"},
     "dnf option not allowed: --conf"},
    // Never an install or upgrade that erases installed packages.
    {"DnfAllowErasing",
     "dnf",
     {"install", "-y", "--allowerasing", "clash"},
     "dangerous flag not allowed: --allowerasing"},
    {"DnfAllowErasingInADryRun",
     "dnf",
     {"install", "--assumeno", "--downloadonly", "--allowerasing", "clash"},
     "dangerous flag not allowed: --allowerasing"},
    {"DnfAllowErasingAbbreviated",
     "dnf",
     {"upgrade", "-y", "--allowe"},
     "dangerous flag not allowed: --allowe"},
    {"DnfAllowErasingShortestAbbreviation",
     "dnf",
     {"install", "-y", "--al", "clash"},
     "dangerous flag not allowed: --al"},
    // An upgrade's simulation needs no -y.
    {"DnfUpgradeAssumeno",
     "dnf",
     {"upgrade", "--assumeno", "--setopt=exit_on_lock=True", "foo"},
     ""},

    // docker.
    {"DockerPull", "docker", {"pull", "registry.example:5000/team/app:1.2"}, ""},
    {"DockerPullLaterArgumentsNotInspected", "docker", {"pull", "alpine", "--bogus", "../x"}, ""},
    {"DockerPullWithoutImage", "docker", {"pull"}, "docker pull requires an image name"},
    {"DockerPullOptionLikeImage", "docker", {"pull", "-q"}, "invalid docker image name: -q"},
    {"DockerPullDotDot",
     "docker",
     {"pull", "team/../app"},
     "invalid docker image name: team/../app"},
    {"DockerImageWithoutSubcommand", "docker", {"image"}, "docker image requires a subcommand"},
    {"DockerImageLs", "docker", {"image", "ls"}, "docker image subcommand not allowed: ls"},
    {"DockerImageInspectWithoutImage",
     "docker",
     {"image", "inspect"},
     "docker image inspect requires an image name"},
    {"DockerImageInspect", "docker", {"image", "inspect", "alpine"}, ""},
    {"DockerPullNoReference",
     "docker",
     {"pull", "alpine;id"},
     "invalid docker image name: alpine;id"},
    {"DockerImageInspectNoReference",
     "docker",
     {"image", "inspect", "alpine\n--privileged"},
     "invalid docker image name: alpine\n--privileged"},
    {"DockerManifestInspectNoReference",
     "docker",
     {"manifest", "inspect", "../../etc/x"},
     "invalid docker image name: ../../etc/x"},
    {"DockerManifestWithoutSubcommand",
     "docker",
     {"manifest"},
     "docker manifest requires a subcommand"},
    {"DockerManifestPush",
     "docker",
     {"manifest", "push", "x"},
     "docker manifest subcommand not allowed: push"},
    {"DockerManifestInspectWithoutImage",
     "docker",
     {"manifest", "inspect"},
     "docker manifest inspect requires an image name"},
    {"DockerManifestInspect", "docker", {"manifest", "inspect", "alpine"}, ""},
};

// The generator takes the row's name in place of GoogleTest's running number, so the row AptUpdate
// runs as Rules/ValidateCommandTest.GivesTheRuleMessageOrPasses/AptUpdate. Such a name stays the
// same when rows are inserted above it, and a filter can pick it out.
INSTANTIATE_TEST_SUITE_P(Rules, ValidateCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each tool's commands meet its own table rows.
TEST(ToolValidatorsTest, ApplyTheirOwnToolsRules) {
  // The same list goes to both tools. It starts with a subcommand that both allow, so the
  // difference in the answers comes from the tools' own rules about the confirming flag.
  const std::vector<std::string> args = {"install", "--yes", "foo"};
  // apt-get takes the long spelling --yes as well as -y.
  EXPECT_TRUE(validateCommand("apt-get", args).has_value());
  // dnf's rule knows -y alone, so --yes leaves the install unconfirmed. The assertion ends the
  // test before the next line would read an error that is not there.
  ASSERT_FALSE(validateCommand("dnf", args).has_value());
  EXPECT_EQ(validateCommand("dnf", args).error().message, "dnf install must include -y flag");
  // "image" is an allowed first argument for docker, so this command gets past the general checks
  // and is refused by docker's own rule on the word after it.
  ASSERT_FALSE(validateCommand("docker", {"image", "rm", "x"}).has_value());
  // The message holds the subcommand and not the image: "rm" appears, "x" does not. A general
  // refusal would have read "command not allowed: docker image" instead.
  EXPECT_EQ(validateCommand("docker", {"image", "rm", "x"}).error().message,
            "docker image subcommand not allowed: rm");
}

}  // namespace
}  // namespace halvane::installer

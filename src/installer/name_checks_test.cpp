/*
 * Checks that names an installer does not accept are refused with exact texts before a tool
 * starts. Two parameterized suites build an installer with installerFactory and call its
 * operations while stubs stand in for sudo, apt-get, dnf and docker and a Capture reads the
 * terminal. They expect no recorded call, no terminal text and a failed outcome. The last two
 * tests call refuseDnfSpecs directly; there dnf is meant to be asked, so the stub gets a scripted
 * answer, and the words built from it are compared.
 */
#include "installer/name_checks.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/installer_factory.h"
#include "platform/os/terminal.h"
#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;

// One refusal to provoke and the two texts it must give. `name` becomes the last part of the
// test's name, so it has to be unique in the suite and made of characters GoogleTest allows there.
struct Case {
  const char* name;
  const char* packageType;
  // Type-erased, so that one test body can drive methods that take a single name and methods that
  // take a list.
  std::function<Outcome(Installer&)> operation;
  std::string error;
  std::string errorMessage;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class NameRefusalTest : public ::testing::TestWithParam<Case> {};

// Every tool is a stub that would record a call, so "nothing ran" is seen.
TEST_P(NameRefusalTest, RefusesBeforeAnythingRuns) {
  const Case& c = GetParam();
  // Declared before the installer, so the stubs are in place when the factory runs and are
  // destroyed after the installer, locals being destroyed in reverse order.
  testing::StubTools tools;
  tools.addPassThroughSudo();
  tools.add("apt-get");
  tools.add("dnf");
  tools.add("docker");
  terminal::Capture terminal;
  Result<std::unique_ptr<Installer>> installer = installerFactory(c.packageType, {});
  // Fatal, because the call below dereferences the Result and then the unique_ptr in it.
  ASSERT_TRUE(installer.has_value()) << installer.error().message;

  Outcome outcome = c.operation(**installer);

  EXPECT_THAT(tools.calls(), IsEmpty());
  EXPECT_EQ(terminal.text(), "");
  // The optionals are asserted before they are read: an EXPECT would go on and dereference an
  // empty one.
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, c.error);
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.result->errorMessage, c.errorMessage);
  EXPECT_FALSE(outcome.result->success);
  // Nothing else is set.
  EXPECT_EQ(outcome.result->stdoutText, "");
  // A refusal leaves the exit code at 0, as no process ran. A caller has to read `success` or
  // `error` to tell it from a command that worked.
  EXPECT_EQ(outcome.result->exitCode, 0);
  EXPECT_EQ(outcome.result->action, "");
  EXPECT_FALSE(outcome.result->isDryRun);
  EXPECT_FALSE(outcome.result->dependencies.has_value());
  EXPECT_FALSE(outcome.result->packagesInstalled.has_value());
}

using Names = std::vector<std::string>;
// The wording that apt, dnf and winget share for an empty list; Docker's case spells out its own,
// which says "images".
const char* kNoPackages = "no packages specified";
const char* kNoPackagesMessage = "No packages specified for installation";

INSTANTIATE_TEST_SUITE_P(
    Installers, NameRefusalTest,
    ::testing::Values(
        Case{"AptEmptyList", "apt", [](Installer& i) { return i.installMultiple({}); }, kNoPackages,
             kNoPackagesMessage},
        Case{"DnfEmptyList", "dnf", [](Installer& i) { return i.installMultiple({}); }, kNoPackages,
             kNoPackagesMessage},
        Case{"WingetEmptyList", "winget", [](Installer& i) { return i.installMultiple({}); },
             kNoPackages, kNoPackagesMessage},
        Case{"DockerEmptyList", "docker_image", [](Installer& i) { return i.installMultiple({}); },
             "no images specified", "No images specified for installation"},
        Case{"AptOptionInList", "apt",
             [](Installer& i) {
               // The acceptable name stands first, so this shows that the list is refused as a
               // whole and "foo" is not installed on its own. The dnf case below has the order
               // reversed.
               return i.installMultiple(Names{"foo", "-oDebug::pkgDPkgPM=1"});
             },
             "invalid package name: -oDebug::pkgDPkgPM=1",
             "Invalid package name: -oDebug::pkgDPkgPM=1"},
        Case{"AptInstall", "apt", [](Installer& i) { return i.install("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"AptUpdatePackage", "apt", [](Installer& i) { return i.updatePackage("--purge"); },
             "invalid package name: --purge", "Invalid package name: --purge"},
        Case{"AptDryRun", "apt", [](Installer& i) { return i.dryRun("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DnfOptionInList", "dnf",
             [](Installer& i) {
               return i.installMultiple(Names{"--nogpgcheck", "foo"});
             },
             "invalid package name: --nogpgcheck", "Invalid package name: --nogpgcheck"},
        Case{"DnfUpdatePackage", "dnf", [](Installer& i) { return i.updatePackage("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DnfDryRun", "dnf", [](Installer& i) { return i.dryRun("-x"); },
             "invalid package name: -x", "Invalid package name: -x"},
        Case{"DockerOptionInList", "docker_image",
             [](Installer& i) {
               return i.installMultiple(Names{"app", "--all-tags"});
             },
             "invalid image name: --all-tags", "Invalid image name: --all-tags"},
        Case{"DockerUpdatePackage", "docker_image",
             [](Installer& i) { return i.updatePackage("-q"); }, "invalid image name: -q",
             "Invalid image name: -q"},
        Case{"DockerDryRun", "docker_image", [](Installer& i) { return i.dryRun("-q"); },
             "invalid image name: -q", "Invalid image name: -q"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a hostile server might send as a name, per package type: each would
// reach the tool as more than a name (an action, a pattern, a pin, a local
// file, a URL, a group, a glob, another argument or a forged line). Every
// operation that takes names refuses it before anything runs, and one such
// name refuses a whole list.
struct Attack {
  const char* packageType;
  std::string name;
};

// PrintToString quotes the name and escapes control characters, so a name with a line break still
// prints on one line of the test log.
void PrintTo(const Attack& a, std::ostream* os) {
  *os << a.packageType << " " << ::testing::PrintToString(a.name);
}

class AttackNameTest : public ::testing::TestWithParam<Attack> {};

TEST_P(AttackNameTest, IsRefusedByEveryOperationBeforeAnythingRuns) {
  const Attack& attack = GetParam();
  // Compared as a string_view because packageType is a plain pointer: `==` with a literal would
  // compare addresses, not text.
  const bool image = std::string_view(attack.packageType) == "docker_image";
  // Has to be a name the type's rule accepts. In the list below it stands on both sides of the bad
  // one, and the refusal is expected to quote the middle entry.
  const std::string good = image ? "alpine:3.19" : "libbar-a";
  const std::string noun = image ? "image" : "package";
  // The lambdas hold references to locals of this body and must not outlive it. Their order gives
  // the index in a failure's trace: 0 dryRun, 1 updatePackage, 2 install, 3 installMultiple.
  const std::vector<std::function<Outcome(Installer&)>> operations = {
      [&](Installer& i) { return i.dryRun(attack.name); },
      [&](Installer& i) { return i.updatePackage(attack.name); },
      [&](Installer& i) { return i.install(attack.name); },
      [&](Installer& i) {
        return i.installMultiple({good, attack.name, good});
      },
  };
  // Each operation gets new stubs, a new capture and a new installer, so a call made by one cannot
  // be counted against the next.
  for (size_t op = 0; op < operations.size(); ++op) {
    SCOPED_TRACE(op);
    testing::StubTools tools;
    tools.addPassThroughSudo();
    for (const char* tool : {"apt-get", "dnf", "docker"})
      tools.add(tool);
    terminal::Capture terminal;
    Result<std::unique_ptr<Installer>> installer = installerFactory(attack.packageType, {});
    ASSERT_TRUE(installer.has_value()) << installer.error().message;

    Outcome outcome = operations[op](**installer);

    EXPECT_THAT(tools.calls(), IsEmpty());
    EXPECT_EQ(terminal.text(), "");
    ASSERT_TRUE(outcome.error.has_value());
    // The name is expected unchanged at the end of the text. For the empty name the message is
    // therefore "invalid package name: " with nothing after the space.
    EXPECT_EQ(outcome.error->message, "invalid " + noun + " name: " + attack.name);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->errorMessage, "Invalid " + noun + " name: " + attack.name);
    EXPECT_FALSE(outcome.result->success);
  }
}

// No name generator is given, so GoogleTest numbers the cases; texts such as "foo*" could not be
// part of a test name. The empty string is here because a list holding one empty name is not an
// empty list: it gets the "invalid package name" refusal, not "no packages specified".
INSTANTIATE_TEST_SUITE_P(
    Attacks, AttackNameTest,
    ::testing::Values(
        Attack{"apt", "qux-"}, Attack{"apt", "?installed-"}, Attack{"apt", "~i"},
        Attack{"apt", "foo=0.1"}, Attack{"apt", "foo/stable"}, Attack{"apt", "./evil.deb"},
        Attack{"apt", "/srv/evil.deb"}, Attack{"apt", "http://host/evil.deb"},
        Attack{"apt", "foo bar"}, Attack{"apt", "foo\n[AUDIT] forged"},
        Attack{"apt", "foo\x1b[31m"}, Attack{"apt", "foo*"}, Attack{"apt", "task^"},
        Attack{"apt", ""}, Attack{"dnf", "http://host/evil.rpm"}, Attack{"dnf", "/srv/evil.rpm"},
        Attack{"dnf", "evil.rpm"}, Attack{"dnf", "@core"}, Attack{"dnf", "foo*"},
        Attack{"dnf", "foo-[12]"}, Attack{"dnf", "foo=1.0"}, Attack{"dnf", "perl(Foo::Bar)"},
        Attack{"dnf", "foo bar"}, Attack{"dnf", "foo\nbar"}, Attack{"docker_image", "alpine;id"},
        Attack{"docker_image", "../../etc/x"}, Attack{"docker_image", "alpine\n--privileged"},
        Attack{"docker_image", "alpine --privileged"}, Attack{"docker_image", "Alpine"},
        Attack{"docker_image", "$(id)"}));

// The stub prints the same recorded answer whatever it is asked, so both calls of refuseDnfSpecs
// below are judged against one sample. The refusal has to name "foo-0.9-1", the fourth spec, which
// shows that "foo", "foo.noarch" and "bar" passed before it.
TEST(RefuseDnfSpecsTest, AsksDnfOnceAndRefusesTheFirstSpecThatIsNoName) {
  testing::StubTools tools;
  // What the real dnf answered for these names on the DNF bed.
  tools.add("dnf", "cat '" HALVANE_TESTBED_DIR "/samples/dnf/dnf-repoquery-names.stdout'");

  const std::optional<Outcome> refused =
      refuseDnfSpecs({"foo", "foo.noarch", "bar", "foo-0.9-1", "nosuch"}, "DNF install failed");

  // Checked before the second refuseDnfSpecs call, which would add another line. A single line
  // with all five specs proves that dnf is not started once per name, and "--" keeps the specs
  // from being read as options.
  EXPECT_EQ(tools.callLines(),
            std::vector<std::string>{"dnf repoquery --quiet --queryformat %{name} %{arch}\\n -- "
                                     "foo foo.noarch bar foo-0.9-1 nosuch"});
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->message,
            "invalid package name: foo-0.9-1 (a version, not a package name)");
  ASSERT_TRUE(refused->result.has_value());
  EXPECT_FALSE(refused->result->success);
  EXPECT_EQ(refused->result->errorMessage,
            "Invalid package name: foo-0.9-1 (a version, not a package name)");

  // A name with its architecture counts as a package's own name, so this list gives no refusal.
  EXPECT_FALSE(refuseDnfSpecs({"foo", "bar.noarch"}, "DNF install failed").has_value());
}

// A dnf that fails must lead to a refusal, not to specs let through unchecked. The cause in the
// text is the exit status; the line the stub writes to stderr is not part of it.
TEST(RefuseDnfSpecsTest, WithoutAnAnswerNothingRuns) {
  testing::StubTools tools;
  tools.add("dnf", "echo 'Error: Failed to download metadata for repo' >&2; exit 1");

  const std::optional<Outcome> refused = refuseDnfSpecs({"foo"}, "DNF upgrade failed");

  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->message,
            "could not resolve the package names: dnf repoquery failed: exit status 1");
  // Only the result's message carries the caller's failure prefix; the error above goes without
  // it.
  EXPECT_EQ(refused->result->errorMessage,
            "DNF upgrade failed: could not resolve the package names: dnf repoquery failed: exit "
            "status 1");
}

}  // namespace
}  // namespace halvane::installer

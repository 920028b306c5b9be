/*
 * Checks the filter that lets only a package's own name, or NAME.ARCH, go on to dnf. The table
 * hands whyNotAPackageName packages that are already resolved, so no tool runs there. The other
 * tests put a stub dnf in place and follow its repoquery output through resolveDnfSpecs to
 * refuseDnfSpecs, where an empty optional means that the specs may go on and a filled one holds
 * the refusal.
 */
#include "installer/dnf_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using Packages = std::vector<ResolvedPackage>;

struct Case {
  const char* name;
  const char* spec;
  Packages packages;
  std::optional<std::string> why;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failure then shows the case's name instead of the struct's contents.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class WhyNotAPackageNameTest : public ::testing::TestWithParam<Case> {};

TEST_P(WhyNotAPackageNameTest, TellsANameFromAnythingElse) {
  EXPECT_EQ(whyNotAPackageName(GetParam().spec, GetParam().packages), GetParam().why);
}

// Has to stand above kCases, which copies it while the globals of this file are initialized from
// top to bottom.
const Packages kFoo = {{"foo", "noarch"}};
const char* const kVersion = "a version, not a package name";
const char* const kNoPackage = "not the name of an available package";

const Case kCases[] = {
    {"TheName", "foo", kFoo, std::nullopt},
    {"TheNameWithItsArchitecture", "foo.noarch", kFoo, std::nullopt},
    {"AnotherArchitecture", "foo.x86_64", kFoo, kNoPackage},
    {"NameVersionRelease", "foo-0.9-1", kFoo, kVersion},
    {"NameVersion", "foo-0.9", kFoo, kVersion},
    {"NameVersionReleaseArch", "foo-0.9-1.noarch", kFoo, kVersion},
    // A name with a dash is a name when a package has it.
    {"ANameWithADash", "foo-tools", {{"foo", "noarch"}, {"foo-tools", "noarch"}}, std::nullopt},
    // What dnf resolves by what it provides is not that package's name.
    {"AProvide", "webserver", {{"httpd", "x86_64"}}, kNoPackage},
    {"NothingResolved", "nosuch", {}, kNoPackage},
};

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Specs, WhyNotAPackageNameTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefuseDnfSpecsTest, AsksDnfOnceAndRefusesTheFirstSpecThatIsNoName) {
  testing::StubTools tools;
  // What the real dnf answered for these names on the DNF bed.
  tools.add("dnf", "cat '" HALVANE_TESTBED_DIR "/samples/dnf/dnf-repoquery-names.stdout'");

  const std::optional<Outcome> refused =
      refuseDnfSpecs({"foo", "foo.noarch", "bar", "foo-0.9-1", "nosuch"}, "DNF install failed");

  // One query covers all five specs. The "--" ends dnf's options, and the \\n reaches dnf as a
  // backslash and an n.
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

  EXPECT_FALSE(refuseDnfSpecs({"foo", "bar.noarch"}, "DNF install failed").has_value());
}

// Lines of another form are no answer.
TEST(ResolveDnfSpecsTest, ReadsOnlyNameAndArchitectureLines) {
  testing::StubTools tools;
  tools.add("dnf",
            "printf 'foo noarch\\n\\nbar x86_64\\nfoo noarch\\nLast metadata: now\\n"
            "-y noarch\\nbaz noarch extra\\n'");
  // Dropped are the blank line, the second foo, the lines with three words, and "-y noarch", whose
  // name starts like an option. The order of first appearance stays.
  EXPECT_EQ(resolveDnfSpecs({"foo"}), (Packages{{"foo", "noarch"}, {"bar", "x86_64"}}));
}

TEST(RefuseDnfSpecsTest, WithoutAnAnswerNothingRuns) {
  testing::StubTools tools;
  tools.add("dnf", "echo 'Error: Failed to download metadata for repo' >&2; exit 1");

  const std::optional<Outcome> refused = refuseDnfSpecs({"foo"}, "DNF upgrade failed");

  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->error.has_value());
  // The message gives the exit status, not what dnf wrote to stderr. The caller's prefix appears
  // only in the result's errorMessage.
  EXPECT_EQ(refused->error->message,
            "could not resolve the package names: dnf repoquery failed: exit status 1");
  EXPECT_EQ(refused->result->errorMessage,
            "DNF upgrade failed: could not resolve the package names: dnf repoquery failed: exit "
            "status 1");
}

}  // namespace
}  // namespace halvane::installer

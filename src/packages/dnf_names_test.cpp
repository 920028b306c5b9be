/*
 * Tests the two steps that tell a package's own name from other dnf specs. whyNotAPackageName runs
 * over a table of specs, each with a hand-made list of resolved packages, so its verdicts are
 * checked without dnf. resolveDnfSpecs runs against a stub dnf whose printed lines it has to
 * parse.
 */
#include "packages/dnf_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::packages {
namespace {

using Packages = std::vector<ResolvedPackage>;

struct Case {
  const char* name;
  const char* spec;
  Packages packages;
  std::optional<std::string> why;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name and
// not as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class WhyNotAPackageNameTest : public ::testing::TestWithParam<Case> {};

TEST_P(WhyNotAPackageNameTest, TellsANameFromAnythingElse) {
  EXPECT_EQ(whyNotAPackageName(GetParam().spec, GetParam().packages), GetParam().why);
}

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

// Case::name becomes part of the test's name, so it has to be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Specs, WhyNotAPackageNameTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines of another form are no answer.
TEST(ResolveDnfSpecsTest, ReadsOnlyNameAndArchitectureLines) {
  testing::StubTools tools;
  // The repeated "foo noarch" comes back once. The blank line, the two lines of three words and
  // the name that begins with "-" give nothing.
  tools.add("dnf",
            "printf 'foo noarch\\n\\nbar x86_64\\nfoo noarch\\nLast metadata: now\\n"
            "-y noarch\\nbaz noarch extra\\n'");
  EXPECT_EQ(resolveDnfSpecs({"foo"}), (Packages{{"foo", "noarch"}, {"bar", "x86_64"}}));
}

}  // namespace
}  // namespace halvane::packages

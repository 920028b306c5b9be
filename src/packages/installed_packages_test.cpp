/*
 * Checks what the dpkg and rpm lookups make of a tool's answer, with shell stubs in place of the
 * tools. The query tests set up their stubs first, then call the lookup and compare the whole map,
 * so that a missing or surplus name fails as well as a wrong version. Several also compare the
 * recorded command lines, which shows how names were rewritten or left out before the run. The
 * line parser takes its text directly and needs no stub.
 */
#include "packages/installed_packages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::packages {
namespace {

using Names = std::vector<std::string>;

InstalledPackage installed(std::vector<std::string> instances) {
  return {.known = true, .instances = std::move(instances)};
}

// Holds no instances, like installed({}), but is a different answer: that one says the package is
// not installed, this one that nobody could tell.
const InstalledPackage kUnknown{.known = false};

TEST(DpkgInstalledPackages, ReadsEachNameFromOneQuery) {
  // No apt-config stub is added, so the expected call below carries no --admindir.
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  // As dpkg-query prints them: every instance, whatever its state, in dpkg's
  // order, and exit status 1 for the name it does not know.
  tools.add("dpkg-query",
            "printf 'foo\\tamd64\\t1.0\\tinstalled\\nfoo\\ti386\\t1.0\\tinstalled\\n"
            "gone\\tall\\t2.0\\tconfig-files\\nlib\\tall\\t3.0\\tinstalled\\n'\n"
            "echo 'dpkg-query: no packages found matching nosuch' >&2; exit 1");

  // "foo", "foo:i386" and "foo=1.0" all go out as "foo", and the repeats stay in the call; "fo*"
  // is a pattern and is left out.
  const InstalledPackages packages =
      dpkgInstalledPackages({"foo", "foo:i386", "lib:amd64", "gone", "foo=1.0", "fo*", "nosuch"});

  EXPECT_EQ(tools.callLines(),
            Names{"dpkg-query -W "
                  "-f=${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\n -- "
                  "foo foo lib gone foo nosuch"});
  // The keys are the names as requested. Of the two foo rows "foo:i386" keeps one, "lib:amd64"
  // accepts the "all" row, and "gone" is known but empty because config-files is not an installed
  // state. "nosuch" has no row, yet exit status 1 still counts as an answer.
  EXPECT_EQ(packages, (InstalledPackages{
                          {"foo", installed({"1.0 (amd64)", "1.0 (i386)"})},
                          {"foo:i386", installed({"1.0 (i386)"})},
                          {"lib:amd64", installed({"3.0 (all)"})},
                          {"gone", installed({})},
                          {"foo=1.0", installed({"1.0 (amd64)", "1.0 (i386)"})},
                          {"fo*", kUnknown},
                          {"nosuch", installed({})},
                      }));
}

TEST(DpkgInstalledPackages, WithoutAnAnswerNothingIsKnown) {
  // Unlike exit status 1 above, status 2 or death by a signal leaves the absence of a row without
  // meaning.
  for (const char* body : {"exit 2", "kill -KILL $$"}) {
    SCOPED_TRACE(body);
    testing::StubTools tools;
    tools.add("dpkg-query", body);
    EXPECT_EQ(dpkgInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
  }
  testing::StubTools none(testing::StubTools::OtherTools::hide);
  EXPECT_EQ(dpkgInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
}

// apt-get installs into the database that apt's Dir::State::status names
// (moved by APT_CONFIG, for one): dpkg-query is asked about that one.
TEST(DpkgInstalledPackages, AsksTheDatabaseAptUses) {
  const std::string query =
      "-W -f=${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\n -- foo";
  const struct {
    const char* name;
    const char* aptConfig;  // null: not installed
    std::string call;
  } cases[] = {
      {"StandardHost", "printf \"STATUS='/var/lib/dpkg/status'\\n\"",
       "dpkg-query --admindir=/var/lib/dpkg " + query},
      {"PrivateRoot", "printf \"STATUS='/srv/root/var/lib/dpkg/status'\\n\"",
       "dpkg-query --admindir=/srv/root/var/lib/dpkg " + query},
      {"AptConfigFails", "exit 1", "dpkg-query " + query},
      {"NoAptConfig", nullptr, "dpkg-query " + query},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StubTools tools(testing::StubTools::OtherTools::hide);
    if (c.aptConfig != nullptr) tools.add("apt-config", c.aptConfig);
    tools.add("dpkg-query", "printf 'foo\\tall\\t1.0\\tinstalled\\n'");
    EXPECT_EQ(dpkgInstalledPackages({"foo"}),
              (InstalledPackages{{"foo", installed({"1.0 (all)"})}}));
    std::vector<std::string> calls = tools.callLines();
    // apt-config has to run first, since its answer goes into the dpkg-query call. Its line is
    // taken off so that one comparison serves every case, including the one where it fails and no
    // --admindir is passed.
    if (c.aptConfig != nullptr) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), "apt-config shell STATUS Dir::State::status/f");
      calls.erase(calls.begin());
    }
    EXPECT_EQ(calls, Names{c.call});
  }
  // Nothing to look up: no tool runs.
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  // Both tools are present, so an empty record means they were not called rather than not found.
  tools.add("apt-config");
  tools.add("dpkg-query");
  EXPECT_EQ(dpkgInstalledPackages({"fo*"}), (InstalledPackages{{"fo*", kUnknown}}));
  EXPECT_TRUE(tools.calls().empty());
}

TEST(DpkgInstancesIn, HostileLinesGiveOnlyWhatTheyHold) {
  using namespace std::string_literals;
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  // The s suffix keeps what follows a NUL byte, where a plain literal would be cut short. A
  // carriage return makes the status "installed\r", which is not "installed". A last line without
  // a line feed still counts here, unlike in readRpmOutput.
  const struct {
    const char* name;
    std::string output;
    std::string asked;
    Names instances;
  } cases[] = {
      {"Empty", "", "foo", {}},
      {"EmptyLine", "\n", "foo", {}},
      {"NameOnly", "foo\n", "foo", {}},
      {"NameAndTabOnly", "foo\t\n", "foo", {}},
      {"StatusOnly", "\tinstalled\n", "foo", {}},
      {"EmptyFields", "\t\t\tinstalled\n", "foo", {}},
      {"TooManyFields", "foo\tall\t1.0\tinstalled\textra\n", "foo", {}},
      {"NoNewline", "foo\tall\t1.0\tinstalled", "foo", {"1.0 (all)"}},
      {"CarriageReturn", "foo\tall\t1.0\tinstalled\r\n", "foo", {}},
      {"NotInstalled", "foo\tall\t1.0\tconfig-files\n", "foo", {}},
      {"OtherArchitecture", "foo\tamd64\t1.0\tinstalled\n", "foo:i386", {}},
      {"NulInVersion", "foo\tall\t1\0.0\tinstalled\n"s, "foo", {"1\0.0 (all)"s}},
      {"NulInName", "f\0o\tall\t1.0\tinstalled\n"s, "foo", {}},
      {"MebibyteVersion", "foo\tall\t" + mebibyte + "\tinstalled\n", "foo", {mebibyte + " (all)"}},
      {"MebibyteLine", mebibyte + "\n", "foo", {}},
      {"AskedWithVersionAndRelease", "foo\tall\t1.0\tinstalled\n", "foo=1.0/stable", {"1.0 (all)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dpkgInstancesIn(c.output, c.asked), c.instances);
  }
}

TEST(RpmInstalledPackages, ReadsEachNameFromOneQuery) {
  testing::StubTools tools;
  tools.add("rpm",
            "printf 'kernel\\tx86_64\\t5.15-1\\nkernel\\tx86_64\\t5.14-1\\n"
            "glibc\\ti686\\t2.34-1\\nglibc\\tx86_64\\t1:2.34-1\\n"
            "package nosuch is not installed\\nfoo\\tnoarch\\t1.0-1\\n'; exit 1");

  const InstalledPackages packages =
      rpmInstalledPackages({"kernel", "glibc.i686", "glibc", "nosuch", "foo-1.0-1"});

  EXPECT_EQ(tools.callLines(),
            Names{"rpm -q --queryformat "
                  "%{NAME}\\t%{ARCH}\\t%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}\\n -- "
                  "kernel glibc.i686 glibc nosuch foo-1.0-1"});
  // Instances are sorted as text, so "5.14-1" moves ahead of "5.15-1" and "1:2.34-1" ahead of
  // "2.34-1". "nosuch" is known through rpm's message that it is not installed; no such message
  // names "foo-1.0-1".
  EXPECT_EQ(packages, (InstalledPackages{
                          {"kernel", installed({"5.14-1 (x86_64)", "5.15-1 (x86_64)"})},
                          {"glibc.i686", installed({"2.34-1 (i686)"})},
                          {"glibc", installed({"1:2.34-1 (x86_64)", "2.34-1 (i686)"})},
                          {"nosuch", installed({})},
                          // rpm found it under another form: which row is it?
                          {"foo-1.0-1", kUnknown},
                      }));
}

TEST(RpmInstalledPackages, WithoutRpmNothingIsKnown) {
  testing::StubTools none(testing::StubTools::OtherTools::hide);
  EXPECT_EQ(rpmInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
}

}  // namespace
}  // namespace halvane::packages

/*
 * Checks both database queries against stub tools that print fixed rows, so that the expected
 * snapshots do not depend on the packages of the machine. The main test of each query compares the
 * recorded command line, which shows that one run serves all the names, and then the whole map.
 * The other tests cover a tool that ends badly or cannot be found, where a name must come out as
 * not known rather than as not installed.
 */
#include "installer/installed_packages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using Names = std::vector<std::string>;

InstalledPackage installed(std::vector<std::string> instances) {
  return {.known = true, .instances = std::move(instances)};
}

const InstalledPackage kUnknown{.known = false};

TEST(DpkgInstalledPackages, ReadsEachNameFromOneQuery) {
  testing::StubTools tools;
  // As dpkg-query prints them: every instance, whatever its state, in dpkg's
  // order, and exit status 1 for the name it does not know.
  tools.add("dpkg-query",
            "printf 'foo\\tamd64\\t1.0\\tinstalled\\nfoo\\ti386\\t1.0\\tinstalled\\n"
            "gone\\tall\\t2.0\\tconfig-files\\nlib\\tall\\t3.0\\tinstalled\\n'\n"
            "echo 'dpkg-query: no packages found matching nosuch' >&2; exit 1");

  // Three of these names come down to "foo" on the command line, as repeats are not removed there,
  // and "fo*" is left out of it.
  const InstalledPackages packages =
      dpkgInstalledPackages({"foo", "foo:i386", "lib:amd64", "gone", "foo=1.0", "fo*", "nosuch"});

  EXPECT_EQ(tools.callLines(),
            Names{"dpkg-query -W "
                  "-f=${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\n -- "
                  "foo foo lib gone foo nosuch"});
  // "lib:amd64" gets the "all" row, which counts for any architecture. "gone" has a row, but in
  // the state config-files, so it ends up like "nosuch": known and without instances.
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
  // The first ends with a status above the accepted 1, the second dies by a signal and has no exit
  // status of its own.
  for (const char* body : {"exit 2", "kill -KILL $$"}) {
    SCOPED_TRACE(body);
    testing::StubTools tools;
    tools.add("dpkg-query", body);
    EXPECT_EQ(dpkgInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
  }
  testing::StubTools none(testing::StubTools::OtherTools::hide);
  EXPECT_EQ(dpkgInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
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
  // Instances are sorted as text, so the kernels change places and "1:2.34-1" comes before
  // "2.34-1". The row of foo matches neither "foo-1.0-1" nor, as "foo.noarch", that name, and rpm
  // did not report it missing either, so it is not known.
  EXPECT_EQ(packages, (InstalledPackages{
                          {"kernel", installed({"5.14-1 (x86_64)", "5.15-1 (x86_64)"})},
                          {"glibc.i686", installed({"2.34-1 (i686)"})},
                          {"glibc", installed({"1:2.34-1 (x86_64)", "2.34-1 (i686)"})},
                          {"nosuch", installed({})},
                          // rpm found it under another form: which row is it?
                          {"foo-1.0-1", kUnknown},
                      }));
}

// Without rpm there are no rows, but no report of a missing package either, and that report is
// what would make the name known.
TEST(RpmInstalledPackages, WithoutRpmNothingIsKnown) {
  testing::StubTools none(testing::StubTools::OtherTools::hide);
  EXPECT_EQ(rpmInstalledPackages({"foo"}), (InstalledPackages{{"foo", kUnknown}}));
}

}  // namespace
}  // namespace halvane::installer

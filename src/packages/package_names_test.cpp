#include "packages/package_names.h"

#include <string>

#include <gtest/gtest.h>

namespace halvane::packages {
namespace {

struct Case {
  std::string name;
  bool accepted;
};

// Real names of each kind pass; whatever the tool would read as more than a
// name does not.
TEST(PackageNames, APT) {
  const Case cases[] = {
      {"g++", true},
      {"libstdc++6", true},
      {"foo:amd64", true},
      {"libc6:i386", true},
      {"python3.11", true},
      {"dvd+rw-tools", true},
      {"0ad", true},
      {"libbar-a", true},
      {"linux-image-6.1.0-18-amd64", true},
      {"foo:kfreebsd-amd64", true},
      {"", false},
      {"a", false},
      {"qux-", false},  // removes qux
      {"qux-:amd64", false},
      {"foo:amd64-", false},
      {"?installed-", false},  // a pattern, then "remove"
      {"~i", false},
      {"foo=0.1", false},     // a version pin (a downgrade)
      {"foo/stable", false},  // a release pin
      {"./evil.deb", false},  // a local, unsigned file
      {"/srv/evil.deb", false},
      {"http://host/evil.deb", false},
      {"-oDebug::pkgDPkgPM=1", false},
      {"Foo", false},
      {"foo bar", false},
      {"foo\tbar", false},
      {"foo\nbar", false},
      {"foo\x1b[31m", false},
      {"foo*", false},
      {"foo[1]", false},
      {"task^", false},
      {"foo:", false},
      {":amd64", false},
      {"foo:amd64:i386", false},
      {"foo:AMD64", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAptPackageName(c.name), c.accepted) << c.name;
  }
}

TEST(PackageNames, RPM) {
  const Case cases[] = {
      {"java-17-openjdk-headless", true},
      {"xorg-x11-server-Xorg", true},
      {"NetworkManager", true},
      {"gcc-c++", true},
      {"python3.11", true},
      {"389-ds-base", true},
      {"_private", true},
      {"perl-5.30", true},
      {"", false},
      {"http://host/evil.rpm", false},  // dnf downloads and installs the URL
      {"/srv/evil.rpm", false},
      {"evil.rpm", false},  // a local file, however named
      {"@core", false},     // a group
      {"foo*", false},
      {"foo?", false},
      {"foo-[12]", false},
      {"foo=1.0", false},
      {"foo:1.0", false},
      {"1:foo-1.0", false},
      {"perl(Foo::Bar)", false},
      {"foo bar", false},
      {"foo\nbar", false},
      {"foo\x7f", false},
      {"-x", false},
      {".hidden", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRpmPackageName(c.name), c.accepted) << c.name;
  }
}

// The grammar itself is tested with the image references; here the names the
// Docker installer is given.
TEST(PackageNames, DockerImage) {
  const Case cases[] = {
      {"registry.example.test:5000/team/app:1.2", true},
      {"alpine", true},
      {"nginx:1.25-alpine", true},
      {"alpine;id", false},
      {"../../etc/x", false},
      {"alpine\n--privileged", false},
      {"-q", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDockerImageName(c.name), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace halvane::packages

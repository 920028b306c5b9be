/*
 * Checks how os-release text becomes a distribution name, mostly in tables that pair a file's text
 * with the expected result. Similar inputs go through parseDistroInfo, which answers nullopt when
 * no name is found, and parseOsRelease, which gives "Linux" instead. The last test calls
 * detectSystem, so it also depends on the build and on the machine that runs it.
 */
#include "system/os_release.h"

#include <gtest/gtest.h>

namespace halvane::system {
namespace {

TEST(ParseDistro, OsReleaseForms) {
  const struct {
    const char* osRelease;
    std::optional<std::string> distro;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Alpine\n", "Alpine"},
      {"ID=ubuntu\nVERSION_ID=22.04\n", "Ubuntu 22.04"},
      {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", "Ubuntu 22.04"},
      {"ID=opensuse-leap\n", "Opensuse-Leap"},
      {"ID=\"rhel\"\nVERSION_ID=\"9.3\"\nID=rocky\n", "Rocky 9.3"},   // the later line wins
      {"PRETTY_NAME=\"\"\nID=fedora\nVERSION_ID=39\n", "Fedora 39"},  // empty pretty name
      {"PRETTY_NAME=\"A\"\nPRETTY_NAME=\"B\"\n", "B"},
      {"NAME=Something\nVERSION_ID=1\n", std::nullopt},  // lsb_release decides then
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseDistroInfo(c.osRelease), c.distro) << c.osRelease;
}

// The row with three quotes before Quoted and two after it shows that whole runs of double quotes
// are stripped at both ends, not one matching pair.
TEST(OsRelease, ParsesTheDistributionText) {
  const struct {
    const char* data;
    const char* text;
  } cases[] = {
      {"", "Linux"},
      {"NAME=Foo\nHOME_URL=x\n", "Linux"},
      {"ID=debian\n", "Debian"},
      {"ID=\"rhel\"\nVERSION_ID=\"9.3\"\n", "Rhel 9.3"},
      {"ID=ubuntu\nVERSION_ID=22.04\n", "Ubuntu 22.04"},
      {"ID=opensuse-leap\n", "Opensuse-Leap"},
      {"ID=debian\nVERSION_ID=12\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=\"\"\"Quoted\"\"\nID=x\n", "Quoted"},
      {"PRETTY_NAME='Single'\n", "'Single'"},
      {"ID=first\nID=second\n", "Second"},
      {"ID=debian\r\n", "Debian\r"},  // a carriage return stays part of the line
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseOsRelease(c.data), c.text) << c.data;
}

TEST(OsRelease, DetectSystemNamesTheBuildAndTheDistribution) {
  const SystemIdentity missing = detectSystem("/nonexistent/os-release");
  EXPECT_EQ(missing.family, "linux");
  // Holds for an amd64 build only, since the architecture is that of the build.
  EXPECT_EQ(missing.architecture, "amd64");
  EXPECT_EQ(missing.version, "");
  // The default path is read here, so the machine running the test must have a readable
  // /etc/os-release.
  const SystemIdentity host = detectSystem();
  EXPECT_FALSE(host.version.empty());
}

}  // namespace
}  // namespace halvane::system

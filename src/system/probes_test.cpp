/*
 * Runs the probes against stub commands and checks both the value returned and which commands were
 * started. Each StubTools object sets up one imagined host: prints gives a command fixed output
 * and an optional exit status, and add gives it a shell script. The other tools are hidden, so a
 * command without a stub counts as not installed. The call lists matter as much as the values,
 * since they prove that a fallback runs only when it is needed, and in what order.
 */
#include "system/probes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::system {
namespace {

using halvane::testing::StubTools;
using ::testing::ElementsAre;

// Every block builds its own host, so stubs and recorded calls do not carry over from one case to
// the next.
TEST(GetIpAddress, FallsBackFromHostnameToTheRouteLookupToLoopback) {
  {
    StubTools host{StubTools::OtherTools::hide};
    host.prints("hostname", "192.0.2.2 fd00::2 \n");
    host.prints("ip", "8.8.8.8 via 10.0.0.1 dev eth0 src 10.0.0.9 uid 0\n");
    EXPECT_EQ(getIpAddress(), "192.0.2.2");
    EXPECT_THAT(host.callLines(), ElementsAre("hostname -I"));
  }
  {
    StubTools host{StubTools::OtherTools::hide};
    // hostname succeeds here but names no address, which must lead to the route lookup just as a
    // failure does.
    host.prints("hostname", "\n");
    host.prints("ip", "8.8.8.8 via 10.0.0.1 dev eth0 src 10.0.0.5 uid 0\n    cache\n");
    EXPECT_EQ(getIpAddress(), "10.0.0.5");
    EXPECT_THAT(host.callLines(), ElementsAre("hostname -I", "ip route get 8.8.8.8"));
  }
  {
    // A failing hostname -I is passed over even when it printed an address.
    StubTools host{StubTools::OtherTools::hide};
    host.prints("hostname", "192.0.2.2\n", 1);
    host.prints("ip", "8.8.8.8 dev eth0 src 10.0.0.6\n");
    EXPECT_EQ(getIpAddress(), "10.0.0.6");
  }
  {
    StubTools host{StubTools::OtherTools::hide};
    host.prints("hostname", "", 1);
    host.prints("ip", "8.8.8.8 dev eth0 src 10.0.0.6\n", 2);
    EXPECT_EQ(getIpAddress(), "127.0.0.1");
  }
  {
    StubTools host{StubTools::OtherTools::hide};
    // Both commands succeed, yet neither gives an address: one prints nothing and the other has no
    // "src" word.
    host.prints("hostname", "");
    host.prints("ip", "unreachable 8.8.8.8\n");
    EXPECT_EQ(getIpAddress(), "127.0.0.1");
  }
  {
    StubTools nothingInstalled{StubTools::OtherTools::hide};
    EXPECT_EQ(getIpAddress(), "127.0.0.1");
  }
}

TEST(GetLinuxDistroInfo, OsReleaseThenLsbReleaseThenLinux) {
  {
    StubTools host{StubTools::OtherTools::hide};
    // The script checks its argument, so asking cat for another path would fail and the result
    // would be "Other".
    host.add("cat", R"(test "$1" = /etc/os-release && printf 'ID=ubuntu\nVERSION_ID="22.04"\n')");
    host.prints("lsb_release", "Other\n");
    EXPECT_EQ(getLinuxDistroInfo(), "Ubuntu 22.04");
    EXPECT_THAT(host.callLines(), ElementsAre("cat /etc/os-release"));
  }
  {
    StubTools host{StubTools::OtherTools::hide};
    // cat succeeds, but NAME alone is not a distribution name for parseDistroInfo, so lsb_release
    // is asked and its output trimmed.
    host.prints("cat", "NAME=Custom\n");
    host.prints("lsb_release", "  Debian GNU/Linux 12 (bookworm)\n");
    EXPECT_EQ(getLinuxDistroInfo(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_THAT(host.callLines(), ElementsAre("cat /etc/os-release", "lsb_release -d -s"));
  }
  {
    // A failing cat is not read, even when it printed something.
    StubTools host{StubTools::OtherTools::hide};
    host.prints("cat", "PRETTY_NAME=Partial\n", 1);
    host.prints("lsb_release", "From LSB\n");
    EXPECT_EQ(getLinuxDistroInfo(), "From LSB");
  }
  {
    StubTools host{StubTools::OtherTools::hide};
    host.prints("cat", "NAME=Custom\n");
    EXPECT_EQ(getLinuxDistroInfo(), "Linux");
  }
}

TEST(GetOsVersion, ByOperatingSystem) {
  StubTools host{StubTools::OtherTools::hide};
  host.prints("sw_vers", " 14.2.1\n");
  host.prints("cat", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_EQ(getOsVersion("darwin"), "macOS 14.2.1");
  EXPECT_EQ(getOsVersion("linux"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(getOsVersion("windows"), "Windows");
  EXPECT_EQ(getOsVersion("plan9"), "");
  // Four names were asked for but only two commands ran: "windows" and "plan9" are answered
  // without starting one. The search for sw_vers on PATH is not a call either.
  EXPECT_THAT(host.callLines(), ElementsAre("sw_vers -productVersion", "cat /etc/os-release"));

  // Replaces the earlier stub by one that prints a version but exits with 1, so the version must
  // not appear in the result.
  host.prints("sw_vers", "14.2.1\n", 1);
  EXPECT_EQ(getMacOsInfo(), "macOS");
}

TEST(GetMacOsInfo, WithoutSwVers) {
  StubTools nothingInstalled{StubTools::OtherTools::hide};
  EXPECT_EQ(getMacOsInfo(), "macOS");
}

// One host serves all probes, first with working commands and then with the same commands failing.
// The calls are made in the order that the list further down expects, so adding or moving one
// means changing that list too.
TEST(Probes, EachReadsItsCommandAndFallsBackWhenItFails) {
  StubTools host{StubTools::OtherTools::hide};
  host.add("cat", R"(case "$1" in
  /proc/cpuinfo) printf 'processor\t: 0\nmodel name\t: Test CPU\nprocessor\t: 1\n' ;;
  /proc/meminfo) printf 'MemTotal: 2000 kB\nMemAvailable: 500 kB\n' ;;
  *) exit 1 ;;
esac)");
  host.prints("df", "Mounted on Size Used Avail Use% Filesystem\n/ 2G 1G 1G 50% /dev/sda\n");
  host.prints("ps", "PID\n1\n2\n");
  host.prints("uptime", "  up 3 days, 2 hours\n");
  host.prints("hostname", " box-1 \n");

  EXPECT_EQ(getCpuInfo(), (CpuInfo{"Test CPU", 2, 2}));
  // 2000 kB and 500 kB become 2'048'000 and 512'000 bytes; the difference, 1'536'000, is 75
  // percent of the total.
  EXPECT_EQ(getMemoryInfo(), (MemoryInfo{2'048'000, 512'000, 1'536'000, 75}));
  EXPECT_EQ(getDiskInfo(),
            (std::vector<DiskInfo>{{"/", 2ull << 30, 1ull << 30, 1ull << 30, 50, "/dev/sda"}}));
  // The three lines include the PID header, which the count does not leave out.
  EXPECT_EQ(getProcessCount(), 3);
  EXPECT_EQ(getUptime(), "up 3 days, 2 hours");
  EXPECT_EQ(getHostname(), "box-1");
  EXPECT_THAT(host.callLines(), ElementsAre("cat /proc/cpuinfo", "cat /proc/meminfo",
                                            "df -h --output=target,size,used,avail,pcent,source",
                                            "ps -e", "uptime -p", "hostname"));

  // The failing commands still print text, so it is the exit status that must bring the defaults.
  // If the output were used, ps would give 1 and hostname "x 1".
  for (const char* tool : {"cat", "df", "ps", "uptime", "hostname"})
    host.prints(tool, "x 1\n", 1);
  EXPECT_EQ(getCpuInfo(), CpuInfo{});
  EXPECT_EQ(getMemoryInfo(), MemoryInfo{});
  EXPECT_TRUE(getDiskInfo().empty());
  EXPECT_EQ(getProcessCount(), 0);
  EXPECT_EQ(getUptime(), "Unknown");
  EXPECT_EQ(getHostname(), "");
}

}  // namespace
}  // namespace halvane::system

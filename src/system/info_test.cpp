#include "system/info.h"

#include <algorithm>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/base/text.h"
#include "platform/os/file.h"
#include "support/fixed_clock.h"
#include "support/stub_tools.h"

namespace halvane::system {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::StubTools;
using ::testing::ElementsAre;

// Must equal the recorded call word for word, since the call lists below compare whole lines.
const char* kDf = "df -h --output=target,size,used,avail,pcent,source";

// 2024-03-05T14:07:09 at +01:00.
const FixedClock kClock(Timestamp::fromUnix(1709644029, 0, 3600));

// One stub stands in for three files by looking at its first argument, and fails for any other
// path. The os-release text is shell-quoted and printed through '%s', so its quotes and percent
// signs arrive unchanged. The doubled backslashes leave \t and \n for the shell's printf to
// expand.
void addCat(StubTools& host, const std::string& osRelease) {
  host.add("cat",
           "case \"$1\" in\n"
           "  /etc/os-release) printf '%s' " +
               testing::shellQuote(osRelease) +
               " ;;\n"
               "  /proc/cpuinfo) printf 'processor\\t: 0\\nmodel name\\t: Xeon\\n"
               "processor\\t: 1\\nprocessor\\t: 2\\n' ;;\n"
               "  /proc/meminfo) printf 'MemTotal: 4000000 kB\\nMemAvailable: 1000000 kB\\n' ;;\n"
               "  *) exit 1 ;;\n"
               "esac");
}

void addCommonTools(StubTools& host) {
  // "/dev" comes before "/", so a reader that took the first row for the root file system would
  // report 12G instead of 20G.
  host.prints("df",
              "Mounted on Size Used Avail Use% Filesystem\n"
              "/dev 12G 0 12G 0% devtmpfs\n"
              "/ 20G 5G 15G 25% /dev/vda\n");
  host.add("ps", "printf '  PID TTY TIME CMD\\n    1 ? 00:00:01 init\\n    2 ? 00:00:00 sh\\n'");
  host.prints("uptime", "up 2 hours, 5 minutes\n");
}

TEST(GetSystemInfo, ReadsEveryCommandOnce) {
  StubTools host{StubTools::OtherTools::hide};
  // The blank before web-01 must be trimmed away, and of the two addresses the first is expected.
  host.add("hostname",
           R"(if [ "$1" = -I ]; then echo "192.0.2.7 fd00::7"; else echo " web-01"; fi)");
  host.prints("ip", "8.8.8.8 via 192.0.2.1 dev eth0 src 10.9.9.9\n");
  addCat(host, "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  host.prints("lsb_release", "not asked\n");
  addCommonTools(host);

  const auto info = getSystemInfo("0.1.14", kClock);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->hostname, "web-01");
  EXPECT_EQ(info->osType, "linux");
  EXPECT_EQ(info->osArchitecture, "amd64");
  EXPECT_EQ(info->osVersion, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info->agentVersion, "0.1.14");
  EXPECT_EQ(info->ipAddress, "192.0.2.7");
  // Three "processor" lines give 3 cores and 3 threads, though only the first is followed by a
  // model name.
  EXPECT_EQ(info->cpuInfo, (CpuInfo{"Xeon", 3, 3}));
  // kB counts as 1024 bytes: 4000000 * 1024 = 4'096'000'000 in total. Used is total less
  // available, 3'072'000'000, which is 75 percent.
  EXPECT_EQ(info->memoryInfo, (MemoryInfo{4'096'000'000, 1'024'000'000, 3'072'000'000, 75}));
  EXPECT_EQ(info->diskInfo,
            (std::vector<DiskInfo>{{"/dev", 12ull << 30, 12ull << 30, 0, 0, "devtmpfs"},
                                   {"/", 20ull << 30, 15ull << 30, 5ull << 30, 25, "/dev/vda"}}));
  EXPECT_EQ(info->runningProcesses, 3);  // the header counts
  EXPECT_EQ(info->uptime, "up 2 hours, 5 minutes");
  EXPECT_EQ(info->metadata,
            (std::map<std::string, std::string>{{"collected_at", "2024-03-05T14:07:09+01:00"}}));
  // ElementsAre compares order as well as content, so moving a probe in getSystemInfo breaks this
  // list. Neither ip nor lsb_release appears, because the first sources gave an answer.
  EXPECT_THAT(host.callLines(),
              ElementsAre("hostname", "hostname -I", "cat /etc/os-release", "cat /proc/cpuinfo",
                          "cat /proc/meminfo", kDf, "ps -e", "uptime -p"));
}

TEST(GetSystemInfo, UsesTheFallbackCommandsWhenTheFirstOnesSayNothing) {
  StubTools host{StubTools::OtherTools::hide};
  // hostname -I succeeds but prints an empty line, which must count as no answer.
  host.add("hostname", R"(if [ "$1" = -I ]; then echo; else echo web-02; fi)");
  // The address has to be picked out after "src", with more words and a second line following it.
  host.prints("ip", "8.8.8.8 via 192.0.2.1 dev eth0 src 10.0.0.5 uid 0\n    cache\n");
  // Has neither PRETTY_NAME nor ID, so no distribution name can be formed and lsb_release is
  // asked.
  addCat(host, "NAME=Custom\n");
  host.prints("lsb_release", "Custom Linux 3\n");
  addCommonTools(host);

  const auto info = getSystemInfo("9.9.9", kClock);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->ipAddress, "10.0.0.5");
  EXPECT_EQ(info->osVersion, "Custom Linux 3");
  EXPECT_EQ(info->agentVersion, "9.9.9");
  EXPECT_THAT(host.callLines(),
              ElementsAre("hostname", "hostname -I", "ip route get 8.8.8.8", "cat /etc/os-release",
                          "lsb_release -d -s", "cat /proc/cpuinfo", "cat /proc/meminfo", kDf,
                          "ps -e", "uptime -p"));
}

TEST(GetSystemInfo, AHostWhoseCommandsAllFailGivesTheDefaults) {
  // Shared by both cases below: commands that fail and commands that do not exist must look the
  // same to the caller.
  const auto expectDefaults = [](const SystemInfo& info) {
    EXPECT_EQ(info.hostname, "");
    EXPECT_EQ(info.osType, "linux");
    EXPECT_EQ(info.osArchitecture, "amd64");
    EXPECT_EQ(info.osVersion, "Linux");
    EXPECT_EQ(info.agentVersion, "0.1.14");
    EXPECT_EQ(info.ipAddress, "127.0.0.1");
    EXPECT_EQ(info.cpuInfo, CpuInfo{});
    EXPECT_EQ(info.memoryInfo, MemoryInfo{});
    EXPECT_TRUE(info.diskInfo.empty());
    EXPECT_EQ(info.runningProcesses, 0);
    EXPECT_EQ(info.uptime, "Unknown");
    EXPECT_EQ(info.metadata.at("collected_at"), "2024-03-05T14:07:09+01:00");
  };
  {
    StubTools host{StubTools::OtherTools::hide};
    // They print plausible output, which must not be read after a failure.
    for (const char* tool : {"hostname", "ip", "cat", "lsb_release", "df", "ps", "uptime"}) {
      host.prints(tool, "PRETTY_NAME=x\nprocessor 1\nsrc 1.2.3.4\n/ 1G 1G 1G 1% a\n", 1);
    }
    const auto info = getSystemInfo("0.1.14", kClock);
    ASSERT_TRUE(info.has_value());
    expectDefaults(*info);
    // The eight commands of the normal run plus the two fallbacks, ip and lsb_release.
    EXPECT_EQ(host.callLines().size(), 10u);
  }
  {
    StubTools nothingInstalled{StubTools::OtherTools::hide};
    const auto info = getSystemInfo("0.1.14", kClock);
    ASSERT_TRUE(info.has_value());
    expectDefaults(*info);
  }
}

TEST(GetLightweightMetrics, RunsThreeCommandsAndTakesTheRootFileSystem) {
  StubTools host{StubTools::OtherTools::hide};
  addCat(host, "");
  addCommonTools(host);
  const auto metrics = getLightweightMetrics();
  ASSERT_TRUE(metrics.has_value());
  // cpuPercent stays 0 because makeLightweightMetrics never sets it. The disk figures are exact,
  // since 5G is read as 5 * 2^30 bytes and divided by the same unit.
  EXPECT_EQ(*metrics, (LightweightMetrics{.cpuPercent = 0,
                                          .memoryPercent = 75,
                                          .memoryUsedGb = 3'072'000'000 / kBytesPerGb,
                                          .memoryTotalGb = 4'096'000'000 / kBytesPerGb,
                                          .diskUsedGb = 5,
                                          .diskTotalGb = 20,
                                          .diskPercent = 25,
                                          .uptime = "up 2 hours, 5 minutes"}));
  EXPECT_THAT(host.callLines(), ElementsAre("cat /proc/meminfo", kDf, "uptime -p"));
}

TEST(GetLightweightMetrics, FailingCommandsGiveZerosAndUnknown) {
  StubTools nothingInstalled{StubTools::OtherTools::hide};
  const auto metrics = getLightweightMetrics();
  ASSERT_TRUE(metrics.has_value());
  EXPECT_EQ(*metrics, (LightweightMetrics{.uptime = "Unknown"}));
}

// The real host's tools, compared with what the kernel says directly.
TEST(GetSystemInfo, OnThisHost) {
  const auto info = getSystemInfo("0.1.14");
  ASSERT_TRUE(info.has_value());

  char name[256] = {};
  // The length passed is one short of the zeroed buffer, so the name is terminated even if it
  // fills the space.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(info->hostname, name);

  const auto cpuinfo = readFile("/proc/cpuinfo");
  ASSERT_TRUE(cpuinfo.has_value());
  int64_t processorLines = 0;
  for (std::string_view line : text::split(*cpuinfo, "\n"))
    processorLines += line.starts_with("processor");
  EXPECT_EQ(info->cpuInfo.cores, processorLines);
  EXPECT_EQ(info->cpuInfo.cores, sysconf(_SC_NPROCESSORS_ONLN));
  // Threads are expected to equal cores, as both come from the count of processor lines.
  EXPECT_EQ(info->cpuInfo.threads, info->cpuInfo.cores);

  const auto meminfo = readFile("/proc/meminfo");
  ASSERT_TRUE(meminfo.has_value());
  unsigned long long totalKiB = 0;
  ASSERT_EQ(std::sscanf(meminfo->c_str(), "MemTotal: %llu kB", &totalKiB), 1);
  EXPECT_EQ(info->memoryInfo.total, totalKiB * 1024);
  EXPECT_GT(info->memoryInfo.available, 0u);
  // Available memory changes from moment to moment, so only its relation to the other figures is
  // checked, not its value.
  EXPECT_EQ(info->memoryInfo.used, info->memoryInfo.total - info->memoryInfo.available);
  EXPECT_GT(info->memoryInfo.usedPercent, 0);
  EXPECT_LT(info->memoryInfo.usedPercent, 100);

  const auto root = std::find_if(info->diskInfo.begin(), info->diskInfo.end(),
                                 [](const DiskInfo& d) { return d.mountpoint == "/"; });
  ASSERT_NE(root, info->diskInfo.end());
  EXPECT_GT(root->total, 0u);
  EXPECT_FALSE(root->filesystem.empty());

  // The header line counts as one, so more than 1 means that at least one process was listed.
  EXPECT_GT(info->runningProcesses, 1);
  EXPECT_TRUE(info->uptime.starts_with("up ")) << info->uptime;
  EXPECT_NE(info->ipAddress, "");
  EXPECT_FALSE(info->osVersion.empty());
  // The offset depends on the host's time zone, so both "Z" and a form such as "+01:00" are
  // accepted.
  EXPECT_TRUE(std::regex_match(info->metadata.at("collected_at"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << info->metadata.at("collected_at");
}

}  // namespace
}  // namespace halvane::system

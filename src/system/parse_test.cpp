/*
 * Checks the text readers of parse.h, and makeLightweightMetrics of info.h, on fixed strings
 * without running a command. The tables give one input and its full expected record per row, so a
 * change to a field that a row was not aimed at shows up too. Records are written by position in
 * several tests, which ties the expected values to the order of the struct's fields. The figures
 * are exact: sizes are whole bytes after truncation, and doubles are compared without a tolerance.
 */
#include "system/parse.h"

#include <gtest/gtest.h>

#include "system/info.h"

namespace halvane::system {
namespace {

TEST(ParseAddresses, HostnameIGivesTheFirstAddress) {
  EXPECT_EQ(parseHostAddresses("192.0.2.2 fd00::2 \n"), "192.0.2.2");
  EXPECT_EQ(parseHostAddresses("\t10.1.2.3\n"), "10.1.2.3");
  // Empty output and blank output both give nullopt, which is what makes getIpAddress go on to the
  // route lookup.
  EXPECT_EQ(parseHostAddresses(""), std::nullopt);
  EXPECT_EQ(parseHostAddresses(" \n"), std::nullopt);
}

TEST(ParseAddresses, RouteSourceIsTheWordAfterTheFirstUsableSrc) {
  const struct {
    const char* output;
    std::optional<std::string> source;
  } cases[] = {
      {"8.8.8.8 via 192.0.2.1 dev eth0 src 10.0.0.5 uid 0 \n    cache \n", "10.0.0.5"},
      // "src" as the last word of a line: the next line is tried.
      {"8.8.8.8 dev eth0 src\nlocal src 10.0.0.7\n", "10.0.0.7"},
      // Only the exact word counts, not words holding "src".
      {"srcaddr 1.1.1.1 nosrc 2.2.2.2\n", std::nullopt},
      {"x srcaddr 1.1.1.1 src 10.9.9.9 src 10.8.8.8\n", "10.9.9.9"},
      {"RTNETLINK answers: Network is unreachable\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseRouteSource(c.output), c.source) << c.output;
}

// The record reads model name, cores, threads, and both counts are the number of "processor"
// lines. The word must start the line: "model name\t: processor X" sets the name and counts
// nothing.
TEST(ParseCpuInfo, CountsProcessorLinesAndKeepsTheLastModelName) {
  const struct {
    const char* cpuinfo;
    CpuInfo info;
  } cases[] = {
      {"processor\t: 0\nprocessor\t: 1\nprocessor\t: 2\nprocessor\t: 3\n", {"", 4, 4}},
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
       "\nprocessor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.30GHz\n",
       {"Intel(R) Xeon(R) CPU @ 2.30GHz", 2, 2}},
      // Without the tab before the colon the whole line is the name.
      {"processor : 0\nmodel name : Cortex\n", {"model name : Cortex", 1, 1}},
      {"model name\t: processor X\n", {"processor X", 0, 0}},
      {"", {"", 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseCpuInfo(c.cpuinfo), c.info) << c.cpuinfo;
}

// The record reads total, available, used, percent. In the second row 16000000 kB times 1024 is
// 16'384'000'000, less 4'096'000'000 available leaves 12'288'000'000 used, or 75 percent. A
// missing MemAvailable stays 0, so the first row counts all memory as used.
TEST(ParseMemInfo, TotalAvailableAndTheUseDerivedFromThem) {
  const struct {
    const char* meminfo;
    MemoryInfo info;
  } cases[] = {
      {"MemTotal:        8000000 kB\nMemFree:  100 kB\n", {8'192'000'000, 0, 8'192'000'000, 100}},
      {"MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n",
       {16'384'000'000, 4'096'000'000, 12'288'000'000, 75}},
      // An unparseable count leaves only its own field at 0.
      {"MemTotal: 12x kB\nMemAvailable: 1000 kB\n", {0, 1'024'000, 0, 0}},
      {"MemTotal: 1000 kB\nMemAvailable: -5 kB\n", {1'024'000, 0, 1'024'000, 100}},
      // A count that does not fit in bytes is refused as well.
      {"MemTotal: 18446744073709551615 kB\n", {0, 0, 0, 0}},
      // Only the exact key, and only lines with a value.
      {"MemTotal:\nmemtotal: 5 kB\nMemTotal:5\n", {0, 0, 0, 0}},
      // More available than total: no use instead of a wrapped-around figure.
      {"MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", {1'024'000, 2'048'000, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseMemInfo(c.meminfo), c.info) << c.meminfo;
}

// The suffix scales a decimal number and the product is then truncated: 1.8 times 2^40 is about
// 1'979'120'929'996.8 and loses its fraction. 8E is 2^63, which needs the unsigned type.
TEST(ParseSize, DfSizesInPowersOf1024) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"20G", 21'474'836'480},
      {"1.5G", 1'610'612'736},
      {"512M", 536'870'912},
      {"4.0K", 4'096},
      {"0", 0},
      {"", 0},
      {"  2g \n", 2'147'483'648},
      {"3m", 3'145'728},
      {"1k", 1'024},
      {"100", 100},
      {"0.5", 0},  // truncated toward zero
      {"1.8T", 1'979'120'929'996},
      {"2P", 2'251'799'813'685'248},
      {"8E", 9'223'372'036'854'775'808u},
  };
  for (const auto& c : cases) {
    const auto bytes = parseSize(c.text);
    // Must come before the value is read, because a failed result holds no number; ASSERT ends the
    // test there, where EXPECT would carry on.
    ASSERT_TRUE(bytes.has_value()) << c.text << ": " << bytes.error().message;
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

// These fail at different steps. "16E" is a good number but equals 2^64, one more than fits. "1 G"
// loses its suffix and leaves "1 " with a space that the number parser does not consume. "1.5X"
// has no known suffix, so the X stays in the number.
TEST(ParseSize, TextThatIsNoSizeFails) {
  for (const char* text :
       {"abc", "G", "1.5X", "-", "-1G", "16E", "1e30G", "nan", "inf", "1,5G", "1 G"}) {
    const auto bytes = parseSize(text);
    ASSERT_FALSE(bytes.has_value()) << text << " gave " << *bytes;
    // The message quotes the text as it was passed in, suffix included, so the original input can
    // be searched for.
    EXPECT_NE(bytes.error().message.find(text), std::string::npos) << bytes.error().message;
  }
}

// The lines skipped are the two blank ones and /short, which has five columns because its source
// is missing. A seventh word and beyond are ignored, as for /boot. Columns that are no number,
// such as "-", "abc" and "1x", become 0 without dropping the line.
TEST(ParseDiskUsage, OneEntryPerFileSystemLineInOrder) {
  const char* output =
      "Mounted on Size  Used Avail Use% Filesystem\n"
      "/dev        12G     0   12G   0% devtmpfs\n"
      "/          252G  1.5G   78G  19% /dev/vda\n"
      "\n"
      "   \t\n"
      "/boot      512M  4.0K  511M  1.5% /dev/vda1 extra words\n"
      "/proc/x      -     -     -    - proc\n"
      "/short      20G   10G   10G  50%\n"
      "/big       1.8T  900G  0.9T  49% /dev/sdb\n"
      "/odd      abc    1x     5   7.5 tmpfs\n";
  // The record lists total, available, used, while df prints size, used, avail, so the last two
  // are swapped against the text above. For "/" that is 252G, then 78G, then 1.5G.
  const std::vector<DiskInfo> expected = {
      {"/dev", 12 * (1ull << 30), 12 * (1ull << 30), 0, 0, "devtmpfs"},
      {"/", 252 * (1ull << 30), 78 * (1ull << 30), 1'610'612'736, 19, "/dev/vda"},
      {"/boot", 512 * (1ull << 20), 511 * (1ull << 20), 4'096, 1.5, "/dev/vda1"},
      {"/proc/x", 0, 0, 0, 0, "proc"},
      {"/big", 1'979'120'929'996, 989'560'464'998, 900 * (1ull << 30), 49, "/dev/sdb"},
      {"/odd", 0, 5, 0, 7.5, "tmpfs"},
  };
  EXPECT_EQ(parseDiskUsage(output), expected);
}

// The first line is dropped by position and its content is not looked at. A file system on that
// line is lost, while an empty first line serves as the header and the entry after it is kept.
TEST(ParseDiskUsage, TheFirstLineIsAlwaysTheHeader) {
  EXPECT_TRUE(parseDiskUsage("/ 20G 10G 10G 50% /dev/sda\n").empty());
  EXPECT_TRUE(parseDiskUsage("").empty());
  EXPECT_EQ(parseDiskUsage("\n/ 1G 0 1G 0% a").size(), 1u);
}

// Splitting the header and 120 task lines at each newline gives 122 pieces, the last one empty,
// hence 121.
TEST(ParseProcessCount, NewlineSeparatedPiecesMinusOne) {
  std::string ps = "    PID TTY          TIME CMD\n";
  for (int i = 1; i <= 120; ++i)
    ps += std::to_string(i) + " ?        00:00:00 task\n";
  EXPECT_EQ(parseProcessCount(ps), 121);
  // Without the final newline there is no empty last piece, so the same lines count one less.
  ps.pop_back();
  EXPECT_EQ(parseProcessCount(ps), 120);
  EXPECT_EQ(parseProcessCount("PID TTY TIME CMD\n"), 1);
  EXPECT_EQ(parseProcessCount(""), 0);
}

// Disk figures are expected from the first entry mounted at "/" or "C:", not from a sum over all
// disks; the second "/" must not change them. Gigabytes here are units of 2^30 bytes.
TEST(LightweightMetrics, DiskFiguresComeFromTheRootEntry) {
  const MemoryInfo memory{
      .total = 8ull << 30, .available = 6ull << 30, .used = 2ull << 30, .usedPercent = 25};
  const DiskInfo dev{"/dev", 12ull << 30, 12ull << 30, 0, 0, "devtmpfs"};
  const DiskInfo root{"/", 100ull << 30, 60ull << 30, 40ull << 30, 40, "/dev/vda"};
  const DiskInfo windows{"C:", 50ull << 30, 25ull << 30, 25ull << 30, 50, "C:"};
  const DiskInfo secondRoot{"/", 10ull << 30, 0, 10ull << 30, 100, "overlay"};

  const LightweightMetrics fromRoot =
      makeLightweightMetrics(memory, {dev, root, secondRoot}, "up 1 hour");
  EXPECT_EQ(fromRoot, (LightweightMetrics{.cpuPercent = 0,
                                          .memoryPercent = 25,
                                          .memoryUsedGb = 2,
                                          .memoryTotalGb = 8,
                                          .diskUsedGb = 40,
                                          .diskTotalGb = 100,
                                          .diskPercent = 40,
                                          .uptime = "up 1 hour"}));

  // C: stands before "/" in the list and wins, so list order decides between the two names. The
  // empty memory record must give 0 for its total.
  const LightweightMetrics fromC = makeLightweightMetrics({}, {dev, windows, root}, "");
  EXPECT_EQ(fromC.diskTotalGb, 50);
  EXPECT_EQ(fromC.diskUsedGb, 25);
  EXPECT_EQ(fromC.diskPercent, 50);
  EXPECT_EQ(fromC.memoryTotalGb, 0);

  // With neither "/" nor "C:" in the list the disk figures stay 0; /dev is not taken in their
  // place.
  const LightweightMetrics noRoot = makeLightweightMetrics(memory, {dev}, "Unknown");
  EXPECT_EQ(noRoot.diskUsedGb, 0);
  EXPECT_EQ(noRoot.diskTotalGb, 0);
  EXPECT_EQ(noRoot.diskPercent, 0);
  EXPECT_EQ(noRoot.uptime, "Unknown");

  // Not rounded.
  const LightweightMetrics odd =
      makeLightweightMetrics({.total = 3, .used = 1}, {{"/", 1'610'612'736, 0, 1, 0, "x"}}, "");
  // Dividing by 2^30 only changes the exponent of a double, so these results are exact and plain
  // equality is enough.
  EXPECT_EQ(odd.memoryTotalGb, 3 / 1073741824.0);
  EXPECT_EQ(odd.diskTotalGb, 1.5);
  EXPECT_EQ(odd.diskUsedGb, 1 / 1073741824.0);
}

}  // namespace
}  // namespace halvane::system

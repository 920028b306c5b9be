/*
 * Tests the reboot checks at three levels: the flag file and the text reader alone, the choice
 * between RPM tools, and the monitor that decides when those tools run. Stub scripts stand in for
 * the host's commands and temporary directories for its run directory, so the outcome does not
 * depend on the machine. The monitor tests also look at the recorded calls, since an answer alone
 * would not show whether a tool had run again.
 */
#include "system/reboot_required.h"

#include <gtest/gtest.h>

#include "support/stub_tools.h"
#include "support/temp_dir.h"

namespace halvane::system {
namespace {

using Names = std::vector<std::string>;

// The doubled backslashes leave \n for the shell's printf to turn into newlines. Exit status 1 is
// what makes the agent read the package lines.
const char* const kNeedsRestartingSaysYes =
    "printf 'Core libraries or services have been updated since boot-up:\\n  * kernel\\n"
    "  * systemd\\n\\nReboot is required to fully utilize these updates.\\n"
    "More information: https://access.redhat.com/solutions/27943\\n'; exit 1";
// Without an exit command the script ends with printf's status, 0, which means no reboot.
const char* const kNeedsRestartingSaysNo =
    "printf 'No core libraries or services have been updated since boot-up.\\n"
    "Reboot should not be necessary.\\n'";
// Two kernels, the one installed last being 5.14.0-362.
const char* const kTwoKernels =
    "printf 'kernel-core\\t1700000000\\t5.14.0-284.el9.x86_64\\n"
    "kernel-core\\t1710000000\\t5.14.0-362.el9.x86_64\\npackage kernel is not installed\\n'; "
    "exit 1";

// The three stages build on one directory: no flag, a flag without a list, then both. The list
// holds a blank line and a repeated name, so four lines give two packages.
TEST(DebianRebootState, TheFlagFileAndItsPackages) {
  testing::TempDir run;
  EXPECT_EQ(debianRebootState(run.path()), RebootState{});

  run.write("reboot-required", "*** System restart required ***\n");
  EXPECT_EQ(debianRebootState(run.path()), (RebootState{.required = true}));

  run.write("reboot-required.pkgs",
            "linux-image-6.1.0-18-amd64\nlibc6\n\nlinux-image-6.1.0-18-amd64\n");
  EXPECT_EQ(debianRebootState(run.path()),
            (RebootState{.required = true, .packages = {"linux-image-6.1.0-18-amd64", "libc6"}}));
}

// Each case pairs the tools' behaviour with the state expected while 5.14.0-284 is running. An
// expected nullopt differs from RebootState{}: neither tool could tell, as opposed to no reboot
// being needed.
TEST(RpmRebootState, AsTheToolsTellIt) {
  const struct {
    const char* name;
    const char* needsRestarting;  // null: not installed
    const char* rpm;
    std::optional<RebootState> expected;
  } cases[] = {
      {"NeedsRestartingSaysYes", kNeedsRestartingSaysYes, "exit 1",
       RebootState{.required = true, .packages = {"kernel", "systemd"}}},
      {"NeedsRestartingSaysNo", kNeedsRestartingSaysNo, kTwoKernels, RebootState{}},
      // Without it, or when it fails, the newest kernel is compared with the running one.
      {"NewerKernelInstalled", nullptr, kTwoKernels,
       RebootState{.required = true, .packages = {"kernel-core"}}},
      {"NeedsRestartingFails", "exit 2", kTwoKernels,
       RebootState{.required = true, .packages = {"kernel-core"}}},
      {"NoKernelPackage", nullptr,
       "printf 'package kernel-core is not installed\\npackage kernel is not installed\\n'",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh stubs for each case, with the machine's own tools hidden, so that a null
    // needsRestarting really means the tool is not found.
    testing::StubTools tools(testing::StubTools::OtherTools::hide);
    if (c.needsRestarting != nullptr) tools.add("needs-restarting", c.needsRestarting);
    tools.add("rpm", c.rpm);
    // The trailing newline is there as in the kernel's own file; the release must still match
    // rpm's text without it.
    const std::string release = tools.scratch().write("osrelease", "5.14.0-284.el9.x86_64\n");
    EXPECT_EQ(rpmRebootState(release), c.expected);
  }

  // Running the newest kernel: no reboot.
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  tools.add("rpm", kTwoKernels);
  // Now 5.14.0-362 is running, the kernel with the later install time 1710000000, so the
  // comparison finds them equal.
  EXPECT_EQ(rpmRebootState(tools.scratch().write("osrelease", "5.14.0-362.el9.x86_64\n")),
            RebootState{});
}

// Lines that readers of tool output have tripped over: nothing, the mark
// without a name, marks run together, no newline, a NUL inside, a line of
// 1 MiB (the reading stops there, as for every tool's output).
TEST(ReadNeedsRestarting, HostileLinesGiveOnlyWhatTheyHold) {
  using namespace std::string_literals;
  // Far over the 64 KiB line limit, so the systemd line after it is never reached and only kernel
  // is expected.
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  const struct {
    const char* name;
    std::string output;
    Names packages;
  } cases[] = {
      {"Empty", "", {}},
      {"EmptyLine", "\n", {}},
      {"MarkOnly", "  * \n", {}},
      {"StarOnly", "*\n", {}},
      {"NameOnly", "kernel\n", {}},
      {"MarksRunTogether", "* *\n", {"*"}},
      {"BlanksAroundTheName", "  *   kernel  \t\n", {"kernel"}},
      {"NoNewline", "  * kernel", {"kernel"}},
      {"EachOnce", "  * kernel\n  * systemd\n  * kernel\n", {"kernel", "systemd"}},
      {"Nul", "  * ker\0nel\n"s, {"ker\0nel"s}},
      {"MebibyteLine", "  * kernel\n  * " + mebibyte + "\n  * systemd\n", {"kernel"}},
      {"WordsOfTheReport", "Reboot is required to fully utilize these updates.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readNeedsRestarting(c.output),
              (RebootState{.required = true, .packages = c.packages}));
  }
}

TEST(RebootMonitor, OnAnRpmHostTheToolRunsOnlyAfterPackagesChanged) {
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  tools.add("needs-restarting", kNeedsRestartingSaysNo);
  // Needed on the search path, with no dpkg beside it, for the monitor to take this for an RPM
  // host.
  tools.add("rpm");
  testing::TempDir run;
  // The file "none" is not written: needs-restarting answers, so the kernel release is not needed.
  RebootMonitor monitor({.runDirectory = run.path(), .kernelRelease = run.file("none")});

  EXPECT_EQ(monitor.check(), RebootState{});
  EXPECT_EQ(monitor.check(), RebootState{});
  // Two checks, one call: the second was answered from the kept state, and rpm itself was not run.
  EXPECT_EQ(tools.callLines(), Names{"needs-restarting -r"});

  // The changed answer shows only once packagesChanged has been called, which makes the next check
  // ask again.
  tools.add("needs-restarting", kNeedsRestartingSaysYes);
  monitor.packagesChanged();
  EXPECT_EQ(monitor.check(), (RebootState{.required = true, .packages = {"kernel", "systemd"}}));
  EXPECT_EQ(monitor.check().required, true);
  // One call from before the change and one after it; the last check added none.
  EXPECT_EQ(tools.callLines().size(), 2u);
}

TEST(RebootMonitor, OnADebianHostOnlyTheFlagFileIsRead) {
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  tools.add("dpkg");
  tools.add("rpm");  // Debian hosts may have rpm too
  // Would ask for a reboot if it were run, so the first check's "no" shows that dpkg keeps the
  // monitor away from it.
  tools.add("needs-restarting", kNeedsRestartingSaysYes);
  testing::TempDir run;
  RebootMonitor monitor({.runDirectory = run.path()});

  EXPECT_EQ(monitor.check(), RebootState{});
  // An empty flag is enough, and the second check sees it without packagesChanged, as the flag is
  // tested each time.
  run.write("reboot-required", "");
  run.write("reboot-required.pkgs", "linux-image-amd64\n");
  EXPECT_EQ(monitor.check(), (RebootState{.required = true, .packages = {"linux-image-amd64"}}));
  EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
}  // namespace halvane::system

// The scanners against the real apt, apt-get, dnf and rpm, on the private
// set-ups that the test bed scripts build.

#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/os/process.h"
#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"
#include "support/records_json.h"
#include "support/run_limits.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/testbed.h"

namespace halvane::scanner {
namespace {

using model::UpdateReportItem;
using testing::asJson;
using Items = std::vector<UpdateReportItem>;

// All the parameters are strings, so swapped arguments still compile: keep to type, name, current,
// available, severity, repository, architecture.
UpdateReportItem item(const std::string& type, const std::string& name, const std::string& current,
                      const std::string& available, const std::string& severity,
                      const std::string& repository, const std::string& architecture) {
  return UpdateReportItem{
      .packageType = type,
      .packageName = name,
      .currentVersion = current,
      .availableVersion = available,
      .severity = severity,
      .repositorySource = repository,
      .metadata = json::Object{{"architecture", architecture}},
  };
}

// Builds one test bed per suite; every test fails with the reason when the
// tools are missing or the script fails.
class Testbed {
 public:
  // Every missing tool adds its own line to error_, so one run reports them all. The script runs
  // only when none is missing, and its result becomes the error text, empty on success.
  void up(std::initializer_list<std::string_view> tools, std::string_view script) {
    dir_ = std::make_unique<testing::TempDir>();
    for (std::string_view tool : tools) {
      if (!onPath(tool))
        error_ += fmt::format(
            "{} not found on PATH: install it (tests/testbed/README.md lists the packages)\n",
            tool);
    }
    if (error_.empty()) error_ = testing::testbedUp(script, dir_->file("bed"));
  }
  // file() goes through dir_, so paths may be asked for only between up() and down().
  void down() { dir_.reset(); }
  const std::string& error() const { return error_; }
  std::string file(std::string_view relative) const {
    return dir_->file("bed/" + std::string(relative));
  }

 private:
  std::unique_ptr<testing::TempDir> dir_;
  std::string error_;
};

// The bed is static and built once for the suite, while the environment change belongs to each
// test object.
class AptTestbed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bed.up({"apt", "apt-get", "apt-ftparchive", "dpkg-deb"}, "apt/apt-testbed.sh");
  }
  static void TearDownTestSuite() { bed.down(); }
  void SetUp() override {
    ASSERT_TRUE(bed.error().empty()) << bed.error();
    // Set only after the check above, because the path exists only once the bed is built; the
    // optional allows this late construction. APT_CONFIG makes apt read the bed's configuration.
    aptConfig.emplace("APT_CONFIG", bed.file("apt.conf"));
  }

  static inline Testbed bed;
  std::optional<testing::ScopedEnv> aptConfig;
};

TEST_F(AptTestbed, ScanRefreshesTheIndexAndListsTheUpgrades) {
  ASSERT_TRUE(AptScanner{}.isAvailable());
  // The bed starts without package lists: only a refresh shows the upgrades.
  const auto before = runForOutput("apt", {"list", "--upgradable"}, testing::kTestRunLimits);
  ASSERT_TRUE(before) << before.error().message;
  // An empty list here proves that the upgrades found below come from the refresh done by scan().
  ASSERT_TRUE(parseAptOutput(*before).empty()) << *before;

  const auto dpkgArch = runForOutput("dpkg", {"--print-architecture"}, testing::kTestRunLimits);
  ASSERT_TRUE(dpkgArch) << dpkgArch.error().message;
  // The "baz" row expects the machine's own architecture, so it is asked of dpkg; the trim drops
  // the newline that ends the output.
  const std::string arch(text::trimSpace(*dpkgArch));

  const auto items = AptScanner{}.scan();
  ASSERT_TRUE(items) << items.error().message;
  // "foo" and "qux" are important because their archives contain "security", for "qux" only in the
  // second one. "baz" keeps its epoch "2:" in both versions.
  EXPECT_EQ(asJson(*items),
            asJson(Items{
                item("apt", "baz", "2:1.0-1", "2:1.2-1", "moderate", "testbed", arch),
                item("apt", "foo", "1.0", "1.1", "important", "testbed-security", "all"),
                item("apt", "qux", "1.0", "1.1", "important", "testbed,testbed-security", "all"),
            }));
}

class DnfTestbed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bed.up({"dnf", "rpm", "rpmbuild", "createrepo_c", "unshare"}, "dnf/dnf-testbed.sh");
  }
  static void TearDownTestSuite() { bed.down(); }
  void SetUp() override {
    ASSERT_TRUE(bed.error().empty()) << bed.error();
    const char* path = std::getenv("PATH");
    // The bed's bin directory comes first, so its commands are found before the system's of the
    // same name. getenv gives null when PATH is unset, and a null pointer must not be appended to
    // a string.
    wrappersFirst.emplace("PATH", bed.file("bin") + ":" + (path != nullptr ? path : ""));
  }

  static inline Testbed bed;
  std::optional<testing::ScopedEnv> wrappersFirst;
};

TEST_F(DnfTestbed, ScanListsTheUpdatesWithTheirInstalledVersions) {
  ASSERT_TRUE(DnfScanner{}.isAvailable());
  const auto items = DnfScanner{}.scan();
  ASSERT_TRUE(items) << items.error().message;
  // "foo" is critical through its repository, "testbed-security"; "baz" meets no keyword and falls
  // to low. Installed versions come without the release, available ones with it, as in "1.0" and
  // "1.2-1".
  EXPECT_EQ(asJson(*items),
            asJson(Items{
                item("dnf", "baz", "1.0", "1.2-1", "low", "testbed", "noarch"),
                item("dnf", "foo", "1.0", "1.1-1", "critical", "testbed-security", "noarch"),
            }));
}

TEST_F(DnfTestbed, InstalledVersionFromTheRealRpm) {
  EXPECT_EQ(getInstalledVersion("foo"), "1.0");
  EXPECT_EQ(getInstalledVersion("testbed-release"), "1");
  EXPECT_EQ(getInstalledVersion("bar"), "unknown");  // offered, not installed
  // Asking for several at once leaves "bar" out instead of giving "unknown", and "foo", though
  // asked for twice, appears once.
  EXPECT_EQ(getInstalledVersions({"foo", "bar", "testbed-release", "foo"}),
            (InstalledVersions{{"foo", "1.0"}, {"testbed-release", "1"}}));
}

}  // namespace
}  // namespace halvane::scanner

/*
 * Runs the Docker installer against a stub docker script and checks three views of each operation:
 * the commands that reached docker through sudo, the text on the terminal, and the returned
 * Outcome. A test first calls docker(), which installs the script and stores its path; the
 * expected sudo calls and audit lines are built from that path, so the helpers are of use only
 * afterwards. Pulls and upgrade have a test per behaviour, while the dry run is driven by a table
 * that pairs a script with the commands and verdict it must lead to.
 */
#include "installer/docker_installer.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/terminal.h"
#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;
using Args = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, so recorded calls, captured text and the stub's
// path never carry over from one test to the next.
class DockerInstallerTest : public ::testing::Test {
 protected:
  // The executor runs docker as "sudo FULL-PATH ...", so a sudo that passes its command on must be
  // in place before the stub docker can be reached.
  void SetUp() override { tools.addPassThroughSudo(); }

  // The stub docker with the given behaviour; remembers its path.
  void docker(std::string_view body) { path = tools.add("docker", body); }

  // The docker calls through the executor: sudo gets the tool's full path.
  Calls viaSudo(const std::vector<Args>& commands) const {
    // The path is empty until docker() has run, so an expectation built earlier would name no
    // tool.
    return testing::callsThroughSudo(path, commands);
  }

  // The executor's audit line of one docker command.
  std::string audit(const Args& args) const { return testing::auditLines(path, {args}); }

  testing::StubTools tools;
  terminal::Capture terminal;
  DockerInstaller installer;
  std::string path;
};

// Pulls succeed except for images whose name contains "bad".
const char* kPulls =
    "case \"$2\" in *bad*) echo \"pull $2: denied\"; exit 1 ;; esac\n"
    "echo \"pulled $2\"";

TEST_F(DockerInstallerTest, UpdatePullsOneImage) {
  // The script gets "pull" as $1 and the image as $2. "app:1.2" does not contain "bad", so it
  // prints "pulled app:1.2" and ends with status 0.
  docker(kPulls);

  Outcome outcome = installer.updatePackage("app:1.2");

  EXPECT_EQ(tools.calls(), viaSudo({{"pull", "app:1.2"}}));
  // The pull is audited, and the success line carries its output.
  EXPECT_EQ(terminal.text(), "Pulling Docker image: app:1.2...\n" + audit({"pull", "app:1.2"}) +
                                 "Successfully pulled image: pulled app:1.2\n\n");
  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.stdoutText, "pulled app:1.2\n");
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.action, "pull");
  ASSERT_TRUE(r.containersUpdated.has_value());
  // A single pull sets the list but leaves it empty; only a fully successful installMultiple fills
  // it with image names.
  EXPECT_THAT(*r.containersUpdated, IsEmpty());
  EXPECT_FALSE(r.isDryRun);
}

// The pull's output keeps its lines on the terminal, but no escape sequence
// of it reaches the terminal; the result keeps it as it was.
TEST_F(DockerInstallerTest, PullOutputReachesTheTerminalEscaped) {
  // The doubled backslashes leave the octal escapes to the shell's printf, which turns \033 into
  // the ESC byte and \007 into BEL. Written with single backslashes, the raw bytes would stand in
  // the script itself.
  docker("printf 'Status: \\033]0;owned\\007done\\r\\nDigest: x\\n'");

  Outcome outcome = installer.updatePackage("app:1.2");

  // ESC, BEL and the carriage return each appear as visible backslash text, while the newline goes
  // through as it is. The text ends in two newlines: the output's own and the one that closes the
  // success line.
  EXPECT_EQ(terminal.text(), "Pulling Docker image: app:1.2...\n" + audit({"pull", "app:1.2"}) +
                                 "Successfully pulled image: Status: \\x1b]0;owned\\adone\\r\n"
                                 "Digest: x\n\n");
  ASSERT_TRUE(outcome.result.has_value());
  // Here the escapes are real bytes: "\x1b" ends at "]", which is no hex digit, and "\a" is the
  // BEL that printf made from \007.
  EXPECT_EQ(outcome.result->stdoutText, "Status: \x1b]0;owned\adone\r\nDigest: x\n");
}

TEST_F(DockerInstallerTest, FailedUpdateCarriesTheOutputInItsMessage) {
  docker("echo 'manifest unknown'; exit 18");

  Outcome outcome = installer.update("app:9");

  // On failure the terminal shows just the progress and audit lines. The tool's output is not
  // printed, and is found in the result instead.
  EXPECT_EQ(terminal.text(), "Pulling Docker image: app:9...\n" + audit({"pull", "app:9"}));
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  // The result's message gives the exit status and the captured output, whereas the Outcome's
  // error, checked below, gives the status alone.
  EXPECT_EQ(r.errorMessage,
            "Failed to pull Docker image: exit status 18\nStdout: manifest unknown\n");
  EXPECT_EQ(r.stdoutText, "manifest unknown\n");
  EXPECT_EQ(r.exitCode, 18);
  EXPECT_EQ(r.action, "pull");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "docker pull failed: exit status 18");
}

TEST_F(DockerInstallerTest, MultiplePullGoesOnAfterAFailure) {
  docker(kPulls);

  // The failing image stands in the middle, so the pull of "three" shows that the loop goes on and
  // does not just report a failure at the end.
  Outcome outcome = installer.installMultiple({"one", "bad-two", "three"});

  EXPECT_EQ(tools.calls(), viaSudo({{"pull", "one"}, {"pull", "bad-two"}, {"pull", "three"}}));
  // Each image gets its progress and audit lines before the next one starts, and a success line
  // only if its pull worked. Unlike the single update, that line ends with the image name and not
  // with the pull's output.
  EXPECT_EQ(terminal.text(), "Pulling Docker image: one...\n" + audit({"pull", "one"}) +
                                 "Successfully pulled image: one\n"
                                 "Pulling Docker image: bad-two...\n" +
                                 audit({"pull", "bad-two"}) + "Pulling Docker image: three...\n" +
                                 audit({"pull", "three"}) + "Successfully pulled image: three\n");
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errorMessage, "Docker pull errors: Failed to pull bad-two: exit status 1");
  // The outputs are joined in request order, with that of the failed pull in its place between the
  // others.
  EXPECT_EQ(r.stdoutText, "pulled one\npull bad-two: denied\npulled three\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.action, "pull_multiple");
  // One failure leaves the list unset, even though "one" and "three" were pulled; stdoutText is
  // where those pulls can still be seen.
  EXPECT_FALSE(r.containersUpdated.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "docker pull failed for some images");
}

TEST_F(DockerInstallerTest, MultiplePullJoinsSeveralFailures) {
  docker(kPulls);

  Outcome outcome = installer.installMultiple({"bad-a", "fine", "bad-b"});

  ASSERT_TRUE(outcome.result.has_value());
  // The failures keep the request order and are joined by "; ", and "fine" between them leaves no
  // trace in the message.
  EXPECT_EQ(outcome.result->errorMessage,
            "Docker pull errors: Failed to pull bad-a: exit status 1; "
            "Failed to pull bad-b: exit status 1");
}

TEST_F(DockerInstallerTest, MultiplePullListsEveryImageWhenAllSucceed) {
  docker(kPulls);

  Outcome outcome = installer.installMultiple({"one", "two"});

  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->success);
  EXPECT_EQ(outcome.result->exitCode, 0);
  EXPECT_EQ(outcome.result->stdoutText, "pulled one\npulled two\n");
  EXPECT_EQ(outcome.result->containersUpdated, (Args{"one", "two"}));
  EXPECT_EQ(outcome.result->action, "pull_multiple");
}

// One row of the dry-run table: the script for the stub docker, the docker arguments it must
// receive in order, and the expected result fields. The name becomes part of the test's name, so
// it must be unique and hold only characters GoogleTest accepts there.
struct DryRunCase {
  const char* name;
  const char* dockerBody;
  std::vector<Args> commands;
  bool success;
  std::string stdoutText;
  std::string stderrText;
  int64_t exitCode;
  std::string errorMessage;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const DryRunCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the table parameter to the common fixture, so the dry-run cases use the same stubs and
// helpers as the other tests.
class DockerDryRunTest : public DockerInstallerTest,
                         public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(DockerDryRunTest, AsksLocallyThenTheRegistry) {
  const DryRunCase& c = GetParam();
  docker(c.dockerBody);

  Outcome outcome = installer.dryRun("app:1");

  // Comparing the whole call list also proves what was not run: a locally present image must end
  // after "image inspect", with no "manifest inspect" behind it.
  EXPECT_EQ(tools.calls(), viaSudo(c.commands));
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_EQ(r.success, c.success);
  EXPECT_EQ(r.stdoutText, c.stdoutText);
  EXPECT_EQ(r.stderrText, c.stderrText);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.errorMessage, c.errorMessage);
  EXPECT_TRUE(r.isDryRun);
  EXPECT_EQ(r.action, "dry_run");
  ASSERT_TRUE(r.dependencies.has_value());
  EXPECT_THAT(*r.dependencies, IsEmpty());
  // The error must be set exactly when the result reports no success, as the Outcome contract
  // demands.
  EXPECT_EQ(outcome.error.has_value(), !c.success);
  if (outcome.error) {
    EXPECT_EQ(outcome.error->message, "docker image not found");
  }
}

// Where both commands are expected, the script tests $1: "image" prints an error and exits 1, and
// "manifest" falls through to the next line. When nothing is found, stdoutText holds the local
// inspection's output and stderrText the manifest's. The case with an environment expects "Config"
// before "Id", since rewriting the JSON sorts its keys.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, DockerDryRunTest,
    ::testing::Values(
        DryRunCase{"PresentLocally",
                   "echo '[{\"Id\": \"sha256:1\"}]'",
                   {{"image", "inspect", "app:1"}},
                   true,
                   "Docker image app:1 is already available locally",
                   "[{\"Id\": \"sha256:1\"}]\n",
                   0,
                   ""},
        // The local image's environment is hidden; the JSON is written anew.
        DryRunCase{
            "PresentLocallyWithAnEnvironment",
            "echo '[{\"Id\": \"sha256:1\", \"Config\": {\"Env\": [\"A=1\", "
            "\"DB_PASSWORD=hunter2\"]}}]'",
            {{"image", "inspect", "app:1"}},
            true,
            "Docker image app:1 is already available locally",
            "[\n  {\n    \"Config\": {\n      \"Env\": [\n        \"A=***\",\n"
            "        \"DB_PASSWORD=***\"\n      ]\n    },\n    \"Id\": \"sha256:1\"\n  }\n]\n",
            0,
            ""},
        DryRunCase{"InTheRegistry",
                   "[ \"$1\" = image ] && { echo 'Error: No such image: app:1'; exit 1; }\n"
                   "echo '{\"schemaVersion\": 2}'",
                   {{"image", "inspect", "app:1"}, {"manifest", "inspect", "app:1"}},
                   true,
                   "Docker image app:1 is available for download",
                   "{\"schemaVersion\": 2}\n",
                   0,
                   ""},
        // The exit code is the manifest inspection's, not the local one's.
        DryRunCase{"NowhereToBeFound",
                   "[ \"$1\" = image ] && { echo 'Error: No such image: app:1'; exit 1; }\n"
                   "echo 'no such manifest'; exit 7",
                   {{"image", "inspect", "app:1"}, {"manifest", "inspect", "app:1"}},
                   false,
                   "Error: No such image: app:1\n",
                   "no such manifest\n",
                   7,
                   "Docker image app:1 not found locally or in remote registry"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DockerInstallerTest, UpgradeRunsNothingAndFails) {
  // The stub would succeed if it were called, so the failure below can only come from upgrade()
  // itself.
  docker("exit 0");

  Outcome outcome = installer.upgrade();

  EXPECT_THAT(tools.calls(), IsEmpty());
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errorMessage, "Docker upgrade not implemented - use specific image updates");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.durationSeconds, 0);
  EXPECT_EQ(r.action, "upgrade");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "docker upgrade not implemented");
}

}  // namespace
}  // namespace halvane::installer

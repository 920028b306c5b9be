#include "support/testbed.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/os/process.h"
#include "support/run_limits.h"
#include "support/scoped_env.h"

namespace halvane::testing {

std::string testbedPath(std::string_view relative) {
  return fmt::format("{}/{}", HALVANE_TESTBED_DIR, relative);
}

std::string readTestbedFile(std::string_view relative) {
  const std::string path = testbedPath(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string readTestbedSample(std::string_view relative) {
  return readTestbedFile("samples/" + std::string(relative));
}

std::string testbedUp(std::string_view script, const std::string& dir) {
  // A package that the APT bed builds for two suites must come out as the
  // same file both times, or apt sees two versions and lists one suite only.
  ScopedEnv reproducible("SOURCE_DATE_EPOCH", "1700000000");
  const ProcessOutcome run = runProcess("/bin/sh", {testbedPath(script), "up", dir},
                                        Capture::stdoutAndStderr, testing::kTestRunLimits);
  if (run.succeeded()) return "";
  return fmt::format("{} up {} failed ({}):\n{}", script, dir, run.failure, run.output);
}

}  // namespace halvane::testing

#pragma once

// Stub tools first on PATH that record how they were called, for tests of
// code that runs host tools (the installers and their executor).

#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane::testing {

// A folder of stub executables put first on PATH while the instance lives.
// Every stub appends its call to one shared log, so the order of calls across
// tools can be checked.
class StubTools {
 public:
  StubTools();

  // Writes the executable stub `name`: it records "--- NAME" and then each
  // argument on a line of its own, and then runs `body` (POSIX sh, "$@" still
  // holds the arguments). Returns the stub's full path.
  std::string add(std::string_view name, std::string_view body = "exit 0") const;

  // A `sudo` that runs its arguments as they stand.
  std::string addPassThroughSudo() const { return add("sudo", "exec \"$@\""); }

  // The calls recorded so far, in order, each as {NAME, ARG...}.
  std::vector<std::vector<std::string>> calls() const;

  // The folder holding the stubs.
  const std::string& dir() const { return dir_; }

  // The scratch folder the stubs live in (free for the test's own files).
  const TempDir& scratch() const { return scratch_; }

 private:
  TempDir scratch_;
  std::string dir_;
  std::string log_;
  ScopedEnv path_;
};

using Call = std::vector<std::string>;

// What a pass-through sudo and then the stub at `toolPath` record for each of
// `commands` (the tool's arguments), in order.
std::vector<Call> callsThroughSudo(const std::string& toolPath, const std::vector<Call>& commands);

// The executor's audit lines for running the tool at `toolPath` with each of
// `commands`.
std::string auditLines(const std::string& toolPath, const std::vector<Call>& commands);

// The text of a recorded tool output under tests/testbed/samples/, such as
// "apt/apt-get-dry-run-bar.stdout"; a missing file fails the calling test.
std::string testbedSample(std::string_view relative);

}  // namespace halvane::testing

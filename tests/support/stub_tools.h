#pragma once

// Stub executables first on PATH that record how they were called, for tests
// of code that runs host tools (scanners, installers, host inventory).

#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane::testing {

// One recorded call: the tool's name, then its arguments as received.
using Call = std::vector<std::string>;

// A folder of stub executables put in front of PATH while the instance
// lives. Every stub appends its call to one shared log, so the order of calls
// across tools can be checked, argument boundaries included.
class StubTools {
 public:
  // Whether the tools on the current PATH stay reachable behind the stubs.
  enum class OtherTools { keep, hide };
  explicit StubTools(OtherTools others = OtherTools::keep);

  // Writes the executable stub `name`: a /bin/sh script that records its call
  // and then runs `body` ("$@" still holds the arguments). With
  // OtherTools::hide only shell built-ins are at hand. Returns its full path.
  std::string add(std::string_view name, std::string_view body = "exit 0") const;

  // A stub that prints `output` exactly and exits with `status`.
  std::string prints(std::string_view name, std::string_view output, int status = 0) const;

  // A `sudo` that runs its arguments as they stand.
  std::string addPassThroughSudo() const { return add("sudo", "exec \"$@\""); }

  // The calls recorded so far, in order, each as {NAME, ARG...}.
  std::vector<Call> calls() const;

  // The same, each as one line: the name and the arguments separated by
  // single spaces ("apt list --upgradable").
  std::vector<std::string> callLines() const;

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

// What a pass-through sudo and then the stub at `toolPath` record for each of
// `commands` (the tool's arguments), in order.
std::vector<Call> callsThroughSudo(const std::string& toolPath, const std::vector<Call>& commands);

// The executor's audit lines for running the tool at `toolPath` with each of
// `commands`.
std::string auditLines(const std::string& toolPath, const std::vector<Call>& commands);

// `text` as one single-quoted sh word.
std::string shellQuote(std::string_view text);

}  // namespace halvane::testing

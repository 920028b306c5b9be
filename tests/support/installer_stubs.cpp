/*
 * Builds shell stubs that log their calls, and the expected values to hold against that log. The
 * constructor creates the folder and the log and puts the folder first on PATH; add writes a stub
 * whose script appends to the log, and calls parses the log back into one list per call.
 * callsThroughSudo and auditLines derive the matching expectations from the same command lists.
 */
#include "support/installer_stubs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

namespace halvane::testing {
namespace {

// An unset or empty PATH gives the folder alone, since a trailing colon would add the current
// directory to the search.
std::string pathWithFirst(const std::string& dir) {
  const char* old = std::getenv("PATH");
  return old != nullptr && *old != '\0' ? dir + ":" + old : dir;
}

}  // namespace

// The members are initialised in the order they are declared, so dir_ is ready when the PATH value
// is built from it.
StubTools::StubTools()
    : dir_(scratch_.makeDir("bin")),
      log_(scratch_.write("calls.log", "")),
      path_("PATH", pathWithFirst(dir_)) {}

std::string StubTools::add(std::string_view name, std::string_view body) const {
  // The call is logged before the body runs, so a body that exits or execs is still recorded. A
  // stub "apt" called with "-y" adds the lines "--- apt" and "-y".
  std::string script = "#!/bin/sh\n{ printf '%s\\n' '--- ";
  script += name;
  script += "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + log_ + "'\n";
  script += body;
  script += "\n";
  return scratch_.write("bin/" + std::string(name), script, 0755);
}

std::vector<std::vector<std::string>> StubTools::calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("--- ")) {
      calls.push_back({line.substr(4)});
    } else if (!calls.empty()) {
      calls.back().push_back(line);
    }
  }
  return calls;
}

std::vector<Call> callsThroughSudo(const std::string& toolPath, const std::vector<Call>& commands) {
  const std::string name = toolPath.substr(toolPath.rfind('/') + 1);
  std::vector<Call> calls;
  for (const Call& args : commands) {
    Call sudo = {"sudo", toolPath};
    sudo.insert(sudo.end(), args.begin(), args.end());
    calls.push_back(std::move(sudo));
    Call tool = {name};
    tool.insert(tool.end(), args.begin(), args.end());
    calls.push_back(std::move(tool));
  }
  return calls;
}

std::string auditLines(const std::string& toolPath, const std::vector<Call>& commands) {
  std::string audit;
  for (const Call& args : commands) {
    audit += "[AUDIT] Executing command: sudo " + toolPath;
    for (const std::string& arg : args)
      audit += " " + arg;
    audit += "\n";
  }
  return audit;
}

std::string testbedSample(std::string_view relative) {
  const std::string path = std::string(HALVANE_TESTBED_DIR) + "/samples/" + std::string(relative);
  std::ifstream in(path);
  EXPECT_TRUE(in) << "missing sample " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace halvane::testing

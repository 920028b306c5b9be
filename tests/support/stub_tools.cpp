/*
 * Builds shell scripts that shadow host tools and turns the log they append to back into
 * structured calls. The constructor makes the bin folder and an empty log before it changes PATH.
 * add() starts each script with code that logs a header line and then one line per argument, the
 * layout calls() parses. The two sudo helpers compute the records and audit text to expect.
 */
#include "support/stub_tools.h"

#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/base/text.h"

namespace halvane::testing {
namespace {

std::string pathWithFirst(const std::string& dir, StubTools::OtherTools others) {
  const char* old = std::getenv("PATH");
  // An empty PATH counts as unset: a trailing colon after dir would make the shell search the
  // current directory too.
  if (others == StubTools::OtherTools::hide || old == nullptr || *old == '\0') return dir;
  return dir + ":" + old;
}

}  // namespace

StubTools::StubTools(OtherTools others)
    : dir_(scratch_.makeDir("bin")),
      log_(scratch_.write("calls.log", "")),
      path_("PATH", pathWithFirst(dir_, others)) {}

std::string StubTools::add(std::string_view name, std::string_view body) const {
  // Built-ins only, so that recording works when the other tools are hidden.
  std::string script = "#!/bin/sh\n{ printf '%s\\n' '--- ";
  script += name;
  script += "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> " + shellQuote(log_) + "\n";
  script += body;
  script += "\n";
  return scratch_.write("bin/" + std::string(name), script, 0755);
}

std::string StubTools::prints(std::string_view name, std::string_view output, int status) const {
  // With '%s' the output is plain data: percent signs and backslashes stay as they are, and no
  // newline is added.
  return add(name, "printf '%s' " + shellQuote(output) + "\nexit " + std::to_string(status));
}

std::vector<Call> StubTools::calls() const {
  std::vector<Call> calls;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    // For example, the lines "--- apt", "list", "--- rpm" become {"apt", "list"} and {"rpm"}.
    if (line.starts_with("--- ")) {
      calls.push_back({line.substr(4)});
    } else if (!calls.empty()) {
      calls.back().push_back(line);
    }
  }
  return calls;
}

std::vector<std::string> StubTools::callLines() const {
  std::vector<std::string> lines;
  for (const Call& call : calls())
    lines.push_back(text::join(call, " "));
  return lines;
}

std::vector<Call> callsThroughSudo(const std::string& toolPath, const std::vector<Call>& commands) {
  const std::string name = toolPath.substr(toolPath.rfind('/') + 1);
  std::vector<Call> calls;
  for (const Call& args : commands) {
    // Two records per command: {"sudo", "/x/bin/apt", "list"}, then {"apt", "list"}.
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

std::string shellQuote(std::string_view text) {
  // A single quote cannot be escaped inside single quotes, so it's becomes 'it'\''s'.
  return "'" + text::replaceAll(text, "'", "'\\''") + "'";
}

}  // namespace halvane::testing

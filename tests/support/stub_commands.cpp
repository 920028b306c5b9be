/*
 * Generates sh scripts that append their call to one shared log before doing their work; calls()
 * splits that log into lines.
 */
#include "support/stub_commands.h"

#include "platform/text.h"
#include "support/sandbox.h"

namespace halvane::testing {

StubCommands::StubCommands() {
  path_.set("PATH", dir_.path());
}

void StubCommands::add(const std::string& name, const std::string& script) {
  // Logs the name without its directory, and a space only if arguments follow: "df -h", or just
  // "df".
  const std::string record =
      "printf '%s\\n' \"${0##*/}${*:+ $*}\" >> " + shellQuote(dir_.file(".calls")) + "\n";
  dir_.write(name, "#!/bin/sh\n" + record + script + "\n", 0755);
}

void StubCommands::prints(const std::string& name, std::string_view output, int status) {
  // The '%s' format keeps percent signs and backslashes in the output literal.
  add(name, "printf '%s' " + shellQuote(output) + "\nexit " + std::to_string(status));
}

std::vector<std::string> StubCommands::calls() const {
  std::vector<std::string> lines;
  const auto log = readWholeFile(dir_.file(".calls"));
  if (!log) return lines;
  for (std::string_view line : text::scanLines(*log))
    lines.emplace_back(line);
  return lines;
}

std::string shellQuote(std::string_view text) {
  // Closes the quotes around each inner one: it's becomes 'it'\''s'.
  return "'" + text::replaceAll(text, "'", "'\\''") + "'";
}

}  // namespace halvane::testing

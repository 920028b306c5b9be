/*
 * Puts a fresh directory of logging sh scripts at the front of PATH, or makes it the whole PATH,
 * and reads their shared log back.
 */
#include "support/stub_path.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

namespace halvane::testing {
namespace {

std::string pathWithFirst(const std::string& dir, StubPath::OtherTools others) {
  const char* current = std::getenv("PATH");
  // An empty PATH gets no colon added, as an empty element would mean the current directory.
  if (others == StubPath::OtherTools::hide || current == nullptr || *current == '\0') return dir;
  return dir + ":" + current;
}

}  // namespace

StubPath::StubPath(OtherTools others)
    : bin_(root_.makeDir("bin")),
      log_(root_.file("calls.log")),
      path_("PATH", pathWithFirst(bin_, others)) {}

// `name` lands inside single quotes and must not contain one. `script` is inserted as it is, so
// its braces need no doubling.
void StubPath::add(std::string_view name, std::string_view script) const {
  // Built-ins only, so that the log works when the other tools are hidden.
  const std::string body = fmt::format(
      "#!/bin/sh\n"
      "{{ printf '%s' '{0}'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; }} >> '{1}'\n"
      "{2}\n",
      name, log_, script);
  root_.write("bin/" + std::string(name), body, 0755);
}

// Before the first call there is no log, and the result is empty.
std::vector<std::string> StubPath::calls() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

}  // namespace halvane::testing

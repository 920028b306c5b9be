#include "packages/apt_config.h"

#include "model/child_limits.h"
#include "platform/os/process.h"

namespace halvane::packages {
namespace {

constexpr std::string_view kStatusVariable = "STATUS";
// "/f" asks for the whole path: Dir and Dir::State put in front of it.
constexpr std::string_view kStatusKey = "Dir::State::status/f";
constexpr std::string_view kEscapedQuote = "\\'";

// Where the value of `name` begins: after "NAME=" at the start of a line.
std::optional<size_t> valueStart(std::string_view output, std::string_view name) {
  const std::string assignment = std::string(name) + "=";
  if (output.starts_with(assignment)) return assignment.size();
  const size_t at = output.find("\n" + assignment);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 1 + assignment.size();
}

}  // namespace

std::optional<std::string> readAptConfigShell(std::string_view output, std::string_view name) {
  const std::optional<size_t> start = valueStart(output, name);
  if (!start) return std::nullopt;
  std::string_view rest = output.substr(*start);
  if (rest.empty() || rest.front() != '\'') return std::nullopt;
  std::string value;
  // Quoted pieces and escaped quotes, up to the end of the line that the
  // last piece closes (a quoted piece may hold line feeds of its own).
  while (!rest.empty() && rest.front() != '\n') {
    if (rest.starts_with(kEscapedQuote)) {
      value += '\'';
      rest.remove_prefix(kEscapedQuote.size());
      continue;
    }
    if (rest.front() != '\'') return std::nullopt;
    const size_t close = rest.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    value.append(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
  return value;
}

std::optional<std::string> aptDpkgAdminDirectory() {
  const ProcessOutcome run =
      runProcess("apt-config", {"shell", std::string(kStatusVariable), std::string(kStatusKey)},
                 Capture::stdoutOnly, model::limitsFor(model::ChildJob::versionQuery));
  if (!run.succeeded()) return std::nullopt;
  const std::optional<std::string> status = readAptConfigShell(run.output, kStatusVariable);
  // A NUL cannot be passed on a command line, nor be part of a path.
  if (!status || !status->starts_with('/') || status->find('\0') != std::string::npos)
    return std::nullopt;
  const size_t slash = status->rfind('/');
  return slash == 0 ? "/" : status->substr(0, slash);
}

}  // namespace halvane::packages

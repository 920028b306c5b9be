#include "packages/rpm_query.h"

#include <cstddef>

#include "model/child_limits.h"
#include "platform/base/text.h"
#include "platform/os/process.h"

namespace halvane::packages {
namespace {

// The names of one run stay well below the kernel's limit for a command line
// and its environment (ARG_MAX, 2 MiB or more), whatever the environment holds.
constexpr std::size_t kMaxNameBytesPerRun = std::size_t{128} * 1024;

constexpr std::string_view kNotInstalledPrefix = "package ";
constexpr std::string_view kNotInstalledSuffix = " is not installed";

// rpm reads "\t" and "\n" in a query format as a tab and a line feed.
std::string queryFormat(const std::vector<std::string_view>& fields) {
  std::string format;
  for (std::string_view field : fields) {
    if (!format.empty()) format += "\\t";
    format += field;
  }
  return format + "\\n";
}

void readRun(const ProcessOutcome& run, std::size_t fieldCount, RpmAnswer& answer) {
  if (run.kind != ProcessOutcome::Kind::exited || run.timedOut || run.stopped)
    answer.complete = false;
  readRpmOutput(run.output, fieldCount, answer);
}

}  // namespace

void readRpmOutput(std::string_view output, std::size_t fieldCount, RpmAnswer& answer) {
  // Only whole lines: a killed rpm may stop in the middle of one.
  output = output.substr(0, output.rfind('\n') + 1);
  for (std::string_view line : text::split(output, "\n")) {
    // The piece after the last line feed, or nothing at all: no row, even
    // of a single field.
    if (line.empty()) continue;
    // The name lies between the two; in "package is not installed" they
    // share the blank and there is none.
    if (line.size() > kNotInstalledPrefix.size() + kNotInstalledSuffix.size() &&
        line.starts_with(kNotInstalledPrefix) && line.ends_with(kNotInstalledSuffix)) {
      line.remove_prefix(kNotInstalledPrefix.size());
      line.remove_suffix(kNotInstalledSuffix.size());
      answer.notInstalled.emplace(line);
      continue;
    }
    std::vector<std::string_view> fields = text::split(line, "\t");
    if (fields.size() != fieldCount) continue;
    answer.rows.emplace_back(fields.begin(), fields.end());
  }
}

RpmAnswer queryInstalledRpms(const std::vector<std::string>& names,
                             const std::vector<std::string_view>& fields) {
  RpmAnswer answer;
  const std::vector<std::string> head = {"-q", "--queryformat", queryFormat(fields), "--"};
  std::set<std::string_view> asked;
  std::vector<std::string> args = head;
  std::size_t bytes = 0;
  auto run = [&] {
    if (args.size() > head.size()) {
      readRun(runProcess("rpm", args, Capture::stdoutOnly,
                         model::limitsFor(model::ChildJob::versionQuery)),
              fields.size(), answer);
    }
    args = head;
    bytes = 0;
  };
  for (const std::string& name : names) {
    // A name from repository metadata that looks like an option
    // ("--eval=%(...)") would make rpm run it.
    if (name.empty() || name.starts_with("-") || !asked.insert(name).second) continue;
    if (bytes + name.size() + 1 > kMaxNameBytesPerRun) run();
    args.push_back(name);
    bytes += name.size() + 1;
  }
  run();
  return answer;
}

}  // namespace halvane::packages

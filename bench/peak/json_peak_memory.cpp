// The peak memory of reading one JSON text, beside the text's own size, in a
// process of its own so that no earlier allocation hides the growth:
//
//   halvane_json_peak CASE
//
// CASE is one of the texts below, read into the agent's records the way the
// agent reads it. Prints one CSV line: case, text bytes, peak bytes beyond
// what was resident before reading (the text already in memory), their ratio.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <malloc.h>

#include "cache/local_cache.h"
#include "model/records.h"
#include "platform/json/json.h"

namespace halvane {
namespace {

// A figure of /proc/self/status in bytes ("VmHWM:   1234 kB").
size_t statusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Sets the peak resident size back to the current one.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// The cache a local scan of `count` updates writes, in the shape the APT
// scanner gives them (the same as scripts/footprint.sh's stub apt).
std::string cacheText(int count) {
  cache::LocalCache record;
  record.updates.emplace();
  for (int i = 1; i <= count; ++i) {
    model::UpdateReportItem item{
        .packageType = "apt",
        .packageName = fmt::format("libstub{}", i),
        .currentVersion = fmt::format("2.{}.0-1+deb12u1", i),
        .availableVersion = fmt::format("2.{}.0-1+deb12u2", i),
        .severity = "important",
        .repositorySource = "bookworm-updates,bookworm-security",
    };
    item.metadata.emplace().emplace("architecture", "amd64");
    record.updates->push_back(std::move(item));
  }
  record.updateCount = count;
  record.agentStatus = "online";
  record.lastScanTime = Timestamp::fromUnix(1740824130, 500000000, 3600);
  return json::encode(record, json::Style::indented).value();
}

// A check-in answer as big as the HTTP client takes (64 MiB, less a little)
// of nothing but zeros: "[0,0,0,...]".
std::string zerosAnswer() {
  constexpr size_t kBytes = (size_t{63} << 20);
  std::string text = "[0";
  text.reserve(kBytes + 2);
  while (text.size() < kBytes)
    text += ",0";
  text += ']';
  return text;
}

// A check-in answer of `count` dry-run commands with their parameters.
std::string commandsAnswer(int count) {
  std::string text = R"({"commands":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    fmt::format_to(std::back_inserter(text),
                   R"({{"id":"7d1e4c2a-0b6f-4a59-8c3e-{:012}","type":"dry_run_update",)"
                   R"("params":{{"package_type":"apt","package_name":"libssl-package{}",)"
                   R"("update_id":"5f0c6a52-3d1e-4b8e-9a47-{:012}"}}}})",
                   i, i, i);
  }
  text += "]}";
  return text;
}

// One way to read a text; says on standard error what came of it.
using ReadFunction = void (*)(const std::string& text);

struct Case {
  const char* name;
  std::string (*text)();
  ReadFunction read;
};

// The peak resident size while `read` ran, beyond the size before, or
// nothing when the peak cannot be reset.
std::optional<size_t> peakWhile(const std::string& text, ReadFunction read) {
  ::malloc_trim(0);
  const size_t before = statusBytes("VmRSS");
  if (!resetPeak()) return std::nullopt;
  read(text);
  const size_t peak = statusBytes("VmHWM");
  return peak > before ? peak - before : 0;
}

// A file is read as one document, an answer as its first value.
template <class T, bool wholeDocument>
void readRecords(const std::string& text) {
  auto record = wholeDocument ? json::decodeDocument<T>(text) : json::decodeFirstValue<T>(text);
  std::fprintf(stderr, "%s\n", record ? "read" : record.error().message.c_str());
}

const Case kCases[] = {
    {"cache-1000", [] { return cacheText(1000); }, &readRecords<cache::LocalCache, true>},
    {"cache-9000", [] { return cacheText(9000); }, &readRecords<cache::LocalCache, true>},
    {"answer-zeros-63MiB", &zerosAnswer, &readRecords<model::CommandsResponse, false>},
    {"answer-commands-8MiB", [] { return commandsAnswer(50000); },
     &readRecords<model::CommandsResponse, false>},
};

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  using namespace halvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CASE; cases:", argv[0]);
    for (const Case& c : kCases)
      std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const Case& c : kCases) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    const std::string text = c.text();
    const auto peak = peakWhile(text, c.read);
    if (!peak) {
      std::fprintf(stderr, "cannot reset the peak in /proc/self/clear_refs\n");
      return 1;
    }
    std::printf("%s,%zu,%zu,%.2f\n", c.name, text.size(), *peak,
                static_cast<double>(*peak) / static_cast<double>(text.size()));
    return 0;
  }
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}

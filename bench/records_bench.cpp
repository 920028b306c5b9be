// The heaviest JSON of a check-in cycle: the update report of a large scan
// going out, and a check-in answer full of commands coming in.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "cache/local_cache.h"
#include "model/records.h"
#include "platform/json/json.h"

namespace halvane::model {
namespace {

// Builds synthetic update reports, command answers and scan caches, and times writing the first
// and reading the other two. Each benchmark prepares its input once before the timed loop, so only
// the JSON work is measured. The cache text is made from the same generated updates as the report.
// The two decoding benchmarks also check the element count on every pass, so a failed or short
// read ends the run with an error instead of giving a fast result.
UpdateReport scanReport(int count) {
  UpdateReport report{.commandId = "5f0c6a52-3d1e-4b8e-9a47-2f6d1c0b9e31",
                      .timestamp = Timestamp::fromUnix(1740824130, 123456789, 3600),
                      .updates = std::vector<UpdateReportItem>{}};
  for (int i = 0; i < count; ++i) {
    // The arrow needs updates to hold a vector already, which the empty one set above ensures,
    // even for a count of 0.
    report.updates->push_back(UpdateReportItem{
        .packageType = "apt",
        .packageName = fmt::format("libssl-package{}", i),
        .currentVersion = fmt::format("3.0.{}-1~deb12u1", i % 17),
        .availableVersion = fmt::format("3.0.{}-1~deb12u2", i % 17),
        .severity = i % 3 == 0 ? "important" : "moderate",
        .repositorySource = i % 3 == 0 ? "bookworm-updates,bookworm-security" : "bookworm-updates",
        .metadata = json::Object{{"architecture", json::Value(i % 5 == 0 ? "all" : "amd64")}},
    });
  }
  return report;
}

// What a server sends after queueing many dry runs: each command with the
// parameters of its kind.
std::string checkInAnswer(int count) {
  std::string body = R"({"commands":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    // Doubled braces come out as single ones. The index is padded to twelve digits, so command 7
    // gets an id ending in 000000000007 and no two ids match.
    body += fmt::format(
        R"({{"id":"7d1e4c2a-0b6f-4a59-8c3e-{:012}","type":"dry_run_update",)"
        R"("params":{{"package_type":"apt","package_name":"libssl-package{}",)"
        R"("update_id":"u-{}","dependencies":["libfoo{}","libbar{}"],"priority":{}}}}})",
        i, i, i, i, i, i % 10);
  }
  body += R"(],"rapid_polling":{"enabled":true,"until":"2025-03-01T11:00:00+01:00"}})";
  return body;
}

// The scan cache of a local scan of 1,000 updates, as -status and
// -list-updates read it.
std::string scanCache(int count) {
  cache::LocalCache record;
  // The load benchmark expects an updateCount of 1000, and no other call here could set it.
  record.updateScanResults(scanReport(count).updates);
  record.agentStatus = "online";
  return json::encode(record, json::Style::indented).value();
}

void BM_EncodeUpdateReport(benchmark::State& state) {
  const UpdateReport report = scanReport(1000);
  for (auto _ : state) {
    auto body = json::encode(report);
    benchmark::DoNotOptimize(body);
  }
  // Items are updates, not reports: 10 iterations count as 10,000.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EncodeUpdateReport)->Unit(benchmark::kMicrosecond);

void BM_DecodeCheckInAnswer(benchmark::State& state) {
  const std::string body = checkInAnswer(100);
  for (auto _ : state) {
    auto answer = json::decodeFirstValue<CommandsResponse>(body);
    // The failure test comes first, since a failed result has no commands to look at.
    if (!answer || answer->commands->size() != 100) {
      state.SkipWithError("answer not read");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DecodeCheckInAnswer)->Unit(benchmark::kMicrosecond);

void BM_LoadScanCache(benchmark::State& state) {
  const std::string text = scanCache(1000);
  for (auto _ : state) {
    auto record = json::decodeDocument<cache::LocalCache>(text);
    if (!record || record->updateCount != 1000) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("cache not read");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  // The size includes the white space of the indented style.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadScanCache)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvane::model

// Parsing a large listing of each package tool. Goal: 10,000 lines in under
// 5 ms on one core (scripts/bench.sh shows it beside the floors).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/text.h"
#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

constexpr int kLines = 10000;

// Lines shaped like apt's, with a mix of archives and architectures.
std::string aptListing() {
  std::string out = "Listing...\n";
  for (int i = 1; i < kLines; ++i) {
    const bool security = i % 3 == 0;
    out += fmt::format(
        "lib{}-package{}/bookworm-updates{} 2:{}.{}.{}-1+deb12u{} {} [upgradable from: "
        "2:{}.{}.{}-1+deb12u{}]\n",
        i % 2 == 0 ? "ssl" : "x11", i, security ? ",bookworm-security" : "", i % 7, i % 13, i % 5,
        i % 4 + 2, i % 5 == 0 ? "all" : "amd64", i % 7, i % 13, i % 5, i % 4 + 1);
  }
  return out;
}

// Lines shaped like dnf check-update's: padded columns, a heading, a blank
// line and an Obsoleting section at the end.
std::string dnfListing() {
  std::string out =
      "Last metadata expiration check: 0:12:01 ago on Mon 12 Feb 2024 10:00:00 AM UTC.\n\n";
  for (int i = 2; i < kLines - 2; ++i) {
    out +=
        fmt::format("{:<40}{:<34}{}\n",
                    fmt::format("python3.{}-pkg{}.{}", i % 12, i, i % 4 == 0 ? "noarch" : "x86_64"),
                    fmt::format("{}.{}.{}-{}.el9_3", i % 6, i % 17, i % 9, i % 30),
                    i % 5 == 0 ? "updates" : "appstream");
  }
  out += "Obsoleting Packages\n";
  out += "grub2-tools.x86_64               1:2.06-70.el9_3.2                 baseos\n";
  return out;
}

void BM_ParseAPTOutput(benchmark::State& state) {
  const std::string output = aptListing();
  for (auto _ : state) {
    auto items = parseAptOutput(output);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_ParseAPTOutput)->Unit(benchmark::kMillisecond);

void BM_ParseDNFOutput(benchmark::State& state) {
  const std::string output = dnfListing();
  // The rpm lookup is the tool run, not parsing: a constant stands in.
  const InstalledVersionLookup installed = [](std::string_view) { return std::string("1.0"); };
  for (auto _ : state) {
    auto items = parseDnfOutput(output, installed);
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_ParseDNFOutput)->Unit(benchmark::kMillisecond);

// What the parsers would pay for running each scanner's line expression
// (copied from apt_scanner.cpp and dnf_scanner.cpp) over every line, with its
// captures (argument 1) or only as a yes/no (0). RE2 answers a yes/no with
// its DFA; captures need its backtracking engine, as neither expression can
// be matched in one pass. The parsers run the expression only on the lines
// that their positional reading leaves open.
void matchLines(benchmark::State& state, const std::string& output, const char* expression) {
  const RE2 pattern(expression, toolOutputPatternOptions());
  const std::vector<std::string_view> lines = text::scanLines(output);
  const int groups = state.range(0) == 0 ? 0 : 1 + pattern.NumberOfCapturingGroups();
  re2::StringPiece captures[6];
  for (auto _ : state) {
    int matched = 0;
    for (std::string_view line : lines)
      matched += pattern.Match(line, 0, line.size(), RE2::UNANCHORED, captures, groups);
    benchmark::DoNotOptimize(matched);
  }
}

void BM_APTLineExpression(benchmark::State& state) {
  matchLines(state, aptListing(),
             R"(^([^\s/]+)/([^\s]+)\s+([^\s]+)\s+([^\s]+)\s+\[upgradable from:\s+([^\]]+)\])");
}
BENCHMARK(BM_APTLineExpression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DNFLineExpression(benchmark::State& state) {
  matchLines(state, dnfListing(), R"(^([^\s]+)\.([^\s]+)\s+([^\s]+)\s+([^\s]+)$)");
}
BENCHMARK(BM_DNFLineExpression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor under the two parsers: their items alone, built from the groups
// of the same lines (found once, outside the loop) and dropped, as a parse's
// result is. An item's texts longer than a string holds in place are
// allocations of their own: four an APT item here, one a DNF item.
void BM_APTItems(benchmark::State& state) {
  const std::string output = aptListing();
  std::vector<std::array<std::string_view, 5>> lines;
  for (std::string_view line : text::scanLines(output)) {
    if (const auto groups = upgradableLineGroups(line)) lines.push_back(*groups);
  }
  for (auto _ : state) {
    std::vector<client::UpdateReportItem> items;
    items.reserve(lines.size());
    for (const auto& groups : lines)
      appendAptItem(items, groups);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_APTItems)->Unit(benchmark::kMillisecond);

void BM_DNFItems(benchmark::State& state) {
  const std::string output = dnfListing();
  std::vector<std::array<std::string_view, 4>> lines;
  for (std::string_view line : text::scanLines(output)) {
    if (const auto groups = updateLineGroups(text::trimSpace(line))) lines.push_back(*groups);
  }
  for (auto _ : state) {
    std::vector<client::UpdateReportItem> items;
    items.reserve(lines.size());
    for (const auto& groups : lines)
      appendDnfItem(items, groups).currentVersion = "1.0";
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_DNFItems)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvane::scanner

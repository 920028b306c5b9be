// Parsing a large listing of each package tool. Goal: 10,000 lines in at
// most 25 ms on one core, well below what the tool itself takes to print them
// (scripts/bench.sh shows it beside the goal).

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"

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

}  // namespace
}  // namespace halvane::scanner

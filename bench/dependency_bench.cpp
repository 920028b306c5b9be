// Reading the dependencies out of a large dry run of each package tool:
// 10,000 lines, the shapes apt-get and dnf print for a big transaction.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "packages/apt_dependencies.h"
#include "packages/dnf_dependencies.h"

namespace halvane::installer {
namespace {

constexpr int kLines = 10000;
constexpr int kNamesPerLine = 6;

std::string aptPackage(int i) {
  return fmt::format("lib{}-component{}", i % 2 == 0 ? "gtk" : "qt", i);
}

// apt-get install --dry-run for a package that brings in a few thousand
// others: the two name lists, wrapped six to a line, then an Inst and a Conf
// line for each package.
std::string aptDryRun() {
  std::string out =
      "Reading package lists...\nBuilding dependency tree...\nReading state information...\n";
  // Lines: 2 headings + 2 * (packages / 6) list lines + 2 * packages + 5 others = 10,000.
  const int packages = (kLines - 7) * kNamesPerLine / (2 + 2 * kNamesPerLine);
  auto list = [&](std::string_view heading) {
    out += heading;
    for (int i = 0; i < packages; ++i) {
      out += i % kNamesPerLine == 0 ? "\n " : "";
      out += ' ';
      out += aptPackage(i);
    }
    out += '\n';
  };
  list("The following additional packages will be installed:");
  out += "Suggested packages:\n  libgtk-doc\n";
  list("The following NEW packages will be installed:");
  out += fmt::format("0 upgraded, {} newly installed, 0 to remove and 0 not upgraded.\n", packages);
  for (const char* action : {"Inst", "Conf"}) {
    for (int i = 0; i < packages; ++i)
      out += fmt::format("{} {} (1.{}-1 Debian:12.5/stable [amd64])\n", action, aptPackage(i), i);
  }
  return out;
}

// dnf install --assumeno for the same kind of transaction: one table line per
// dependency, the summary heading and its count.
std::string dnfDryRun() {
  std::string out =
      "Last metadata expiration check: 0:10:02 ago on Mon 12 Feb 2024 10:00:00 AM UTC.\n"
      "Dependencies resolved.\n" +
      std::string(80, '=') + "\n Package        Architecture   Version     Repository   Size\n" +
      std::string(80, '=') +
      "\nInstalling:\n bigapp         x86_64   1.0-1.el9   appstream   1.2 M\n"
      "Installing dependencies:\n";
  const int packages = kLines - 16;
  for (int i = 0; i < packages; ++i) {
    out +=
        fmt::format(" {:<32}{:<9}{:<22}{:<12}{} k\n", fmt::format("python3-module{}", i),
                    i % 4 == 0 ? "noarch" : "x86_64",
                    fmt::format("{}.{}.{}-1.el9", i % 5, i % 11, i % 7), "appstream", 10 + i % 900);
  }
  out += "\nTransaction Summary\n" + std::string(80, '=') +
         fmt::format(
             "\nInstall  {} Packages\n\nTotal download size: 310 M\n"
             "Installed size: 1.2 G\nOperation aborted.\n",
             packages + 1);
  return out;
}

void BM_ParseAPTDependencies(benchmark::State& state) {
  const std::string output = aptDryRun();
  for (auto _ : state) {
    auto names = packages::parseDependenciesFromAptOutput(output, "libgtk-component0");
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ParseAPTDependencies)->Unit(benchmark::kMillisecond);

void BM_ParseDNFDependencies(benchmark::State& state) {
  const std::string output = dnfDryRun();
  for (auto _ : state) {
    auto names = packages::parseDependenciesFromDnfOutput(output, "bigapp");
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ParseDNFDependencies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvane::installer

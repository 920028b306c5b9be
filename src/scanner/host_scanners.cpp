/*
 * Runs the package scanners of a host one after another and gathers their updates, result lines
 * and errors. A fixed table sets the order and the texts, a template puts the concrete scanners
 * behind one interface, and a voice decides where progress is told. hostScanners() makes the
 * scanners, and scanHost() walks the table over a set of them.
 */
#include "scanner/host_scanners.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "platform/base/quote.h"
#include "platform/os/log.h"
#include "platform/os/terminal.h"
#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"
#include "scanner/docker_scanner.h"

namespace halvane::scanner {
namespace {

// Puts a concrete scanner behind the common interface.
template <class Concrete>
class Scanning final : public UpdateScanner {
 public:
  explicit Scanning(Concrete concrete) : concrete_(std::move(concrete)) {}
  bool isAvailable() override { return concrete_.isAvailable(); }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& warnings) override {
    // Decided at compile time for each concrete type: one whose scan() takes a sink gets it, and
    // for the others the sink goes unused.
    if constexpr (requires { concrete_.scan(warnings); }) {
      return concrete_.scan(warnings);
    } else {
      return concrete_.scan();
    }
  }

 private:
  Concrete concrete_;
};

// One scanner of a host scan and how it is named; without a member the
// scanner is one this system lacks.
struct ScannerRow {
  // A pointer to a member of ScannerSet and not to a scanner, so the constant table can serve
  // whichever set is passed in.
  UpdateScanner* ScannerSet::*member;
  std::string_view notAvailable;
  std::string_view progress;
  std::string_view failed;  // followed by the error
  std::string_view found;   // with the number found
};

// In the order the scanners run and are reported.
constexpr std::array<ScannerRow, 5> kScanners{{
    {&ScannerSet::apt, "APT scanner not available", "  - Scanning APT packages...",
     "APT scan failed: ", "Found {} APT updates"},
    {&ScannerSet::dnf, "DNF scanner not available", "  - Scanning DNF packages...",
     "DNF scan failed: ", "Found {} DNF updates"},
    {&ScannerSet::docker, "Docker scanner not available", "  - Scanning Docker images...",
     "Docker scan failed: ", "Found {} Docker image updates"},
    {nullptr, "Windows Update scanner not available"},
    {nullptr, "Winget scanner not available"},
}};

// The line feed is added after escaping, otherwise it would be escaped too.
void sayAtTerminal(log::Severity /*severity*/, std::string_view line) {
  terminal::write(escapeControls(line) + "\n");
}

// With its own line feed, so that one that ends the cause stays escaped.
void sayInLog(log::Severity severity, std::string_view line) {
  log::write(severity, std::string(line) + "\n");
}

}  // namespace

const ScanVoice kTerminalVoice{.say = sayAtTerminal, .failedMark = "⚠️  ", .foundMark = "✓ "};
// The marks are left empty, so log lines carry the indent and the message alone.
const ScanVoice kLogVoice{.say = sayInLog};

OwnedScanners hostScanners() {
  OwnedScanners scanners;
  scanners.apt = std::make_unique<Scanning<AptScanner>>(AptScanner{});
  scanners.dnf = std::make_unique<Scanning<DnfScanner>>(DnfScanner{});
  if (auto docker = DockerScanner::fromEnvironment()) {
    scanners.docker = std::make_unique<Scanning<DockerScanner>>(std::move(*docker));
  }
  return scanners;
}

HostScan scanHost(const ScannerSet& scanners, const ScanVoice& voice) {
  const log::Sink warnings = sayAtTerminal;
  HostScan scan;
  for (const ScannerRow& row : kScanners) {
    // The null check comes before isAvailable(), so a row without a member and a scanner missing
    // from the set take the same path.
    UpdateScanner* const present = row.member ? scanners.*row.member : nullptr;
    if (present == nullptr || !present->isAvailable()) {
      scan.results.emplace_back(row.notAvailable);
      continue;
    }
    voice.say(log::Severity::info, row.progress);
    auto found = present->scan(warnings);
    if (!found) {
      // The stored error has neither indent nor mark; those go to the voice alone. A failed
      // scanner adds no line to the results.
      std::string message = std::string(row.failed) + found.error().message;
      voice.say(log::Severity::error, fmt::format("    {}{}", voice.failedMark, message));
      scan.errors.push_back(std::move(message));
      continue;
    }
    // The format comes from the table and is not a compile-time constant here, hence fmt::runtime.
    std::string message = fmt::format(fmt::runtime(row.found), found->size());
    voice.say(log::Severity::info, fmt::format("    {}{}", voice.foundMark, message));
    scan.results.push_back(std::move(message));
    // Appending keeps the table's order across scanners and the scanner's own order within.
    scan.updates.insert(scan.updates.end(), std::make_move_iterator(found->begin()),
                        std::make_move_iterator(found->end()));
  }
  return scan;
}

}  // namespace halvane::scanner

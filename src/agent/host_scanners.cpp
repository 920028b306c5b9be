/*
 * Builds the host's update scanners. Concrete scanners are wrapped in one adapter template that
 * owns them and forwards calls, so callers work through the common interface.
 */
#include "agent/host_scanners.h"

#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"
#include "scanner/docker_scanner.h"

namespace halvane::agent {
namespace {

// Puts a concrete scanner behind the common interface.
template <class Concrete>
class Scanning final : public scanner::UpdateScanner {
 public:
  // Takes the scanner by value and moves it in, so the adapter does not depend on the caller's
  // object.
  explicit Scanning(Concrete concrete) : concrete_(std::move(concrete)) {}
  bool isAvailable() override { return concrete_.isAvailable(); }
  Result<std::vector<client::UpdateReportItem>> scan() override { return concrete_.scan(); }

 private:
  Concrete concrete_;
};

}  // namespace

OwnedScanners hostScanners() {
  OwnedScanners scanners;
  scanners.apt = std::make_unique<Scanning<scanner::AptScanner>>(scanner::AptScanner{});
  scanners.dnf = std::make_unique<Scanning<scanner::DnfScanner>>(scanner::DnfScanner{});
  // On failure the pointer stays null, so users of the result must test it first.
  if (auto docker = scanner::DockerScanner::fromEnvironment()) {
    scanners.docker = std::make_unique<Scanning<scanner::DockerScanner>>(std::move(*docker));
  }
  return scanners;
}

}  // namespace halvane::agent

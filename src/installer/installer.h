#pragma once

// The contract every installer fulfils, and what its operations return.

#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"

namespace halvane::installer {

using InstallResult = model::InstallResult;

// The outcome of one installer operation. The APT, DNF and Docker installers
// always fill `result`, also on failure, and set `error` exactly when
// `result->success` is false. The Windows stand-ins give an error and no result.
struct Outcome {
  std::optional<InstallResult> result;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// One installer per package type. Installers keep no state between calls.
class Installer {
 public:
  virtual ~Installer() = default;

  // Simulates installing one package or image; reports what the install
  // would add in `Dependencies` (an empty list when nothing), with
  // `isDryRun` true.
  virtual Outcome dryRun(const std::string& packageName) = 0;

  // The package-type name this installer serves ("apt", "dnf", ...).
  virtual std::string getPackageType() const = 0;

  // Installs one package or image (the same as installing a list of one).
  virtual Outcome install(const std::string& packageName) = 0;

  // Installs all the given packages (or pulls all the given images) in one
  // operation; an empty list is refused before anything runs.
  virtual Outcome installMultiple(const std::vector<std::string>& packageNames) = 0;

  // True when the installer's tool is found on the executable search path.
  virtual bool isAvailable() const = 0;

  // Brings one package or image to its newest available version.
  virtual Outcome updatePackage(const std::string& packageName) = 0;

  // Upgrades everything the package type manages.
  virtual Outcome upgrade() = 0;
};

}  // namespace halvane::installer

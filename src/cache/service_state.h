#pragma once

// What the service loop last did, for -status: its last successful check-in
// and its last server-requested scan. One small JSON file beside the scan
// cache, replaced whole on every write.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/json/json.h"
#include "platform/os/file.h"

namespace halvane::cache {

// The file's name inside the cache directory.
inline constexpr std::string_view kServiceStateFileName = "service_state.json";

struct ServiceState {
  Timestamp lastCheckIn;    // zero: never
  Timestamp lastScanTime;   // the last scan the server asked for; zero: never
  int64_t updateCount = 0;  // found by that scan

  // Reads the file in `dir`; a missing file gives the zero record. Errors:
  // "failed to read service state: %w", "failed to parse service state: %w".
  static Result<ServiceState> load(std::string_view dir);

  // Writes the record to the file in `dir` (mode 0600 when new), creating
  // `dir` when missing, so that a crash leaves the old file or the new one
  // (which of them after a power cut: see AfterPowerCut). Errors: "failed to
  // create cache directory: %w", "failed to write service state: %w".
  Status save(std::string_view dir, AfterPowerCut afterPowerCut = AfterPowerCut::newFile) const;
};

constexpr auto jsonFields(json::Tag<ServiceState>) {
  using json::field;
  using R = ServiceState;
  return std::tuple{field("last_check_in", &R::lastCheckIn),
                    field("last_scan_time", &R::lastScanTime),
                    field("update_count", &R::updateCount)};
}

// Keeps the service state file up to date for the service loop. Check-ins
// are written at most once a minute (rapid polling checks in every few
// seconds), and a power cut may bring back the file before the last of them;
// a finished scan is written at once and waits until the file is on disk. A
// failed write is logged once until a write succeeds again, and never stops
// the loop.
class ServiceStateRecorder {
 public:
  // Minimum time between two writes for check-ins alone.
  static constexpr auto kCheckInWritePeriod = std::chrono::minutes(1);

  // Starts from what the file in `dir` holds, so that a restart keeps the
  // last scan; an empty `dir` records nothing.
  ServiceStateRecorder(std::string dir, const Clock& clock);

  // A check-in succeeded now.
  void checkedIn();
  // A scan the server asked for finished now, finding `updateCount` updates.
  void scanned(int64_t updateCount);

 private:
  void write(AfterPowerCut afterPowerCut);

  std::string dir_;
  const Clock& clock_;
  ServiceState state_;
  std::optional<Timestamp> lastWrite_;
  bool failing_ = false;
};

}  // namespace halvane::cache

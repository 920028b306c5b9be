#include "cache/service_state.h"

#include <utility>

#include "cache/cache_directory.h"
#include "platform/os/log.h"

namespace halvane::cache {
namespace {

constexpr RecordFileTexts kServiceStateFile{.readFailed = "failed to read service state",
                                            .parseFailed = "failed to parse service state",
                                            .encodeFailed = "failed to write service state",
                                            .writeFailed = "failed to write service state"};

}  // namespace

Result<ServiceState> ServiceState::load(std::string_view dir) {
  return loadCacheFile<ServiceState>(dir, kServiceStateFileName, kServiceStateFile);
}

Status ServiceState::save(std::string_view dir, AfterPowerCut afterPowerCut) const {
  return saveCacheFile(dir, kServiceStateFileName, *this, kServiceStateFile, afterPowerCut);
}

ServiceStateRecorder::ServiceStateRecorder(std::string dir, const Clock& clock)
    : dir_(std::move(dir)), clock_(clock) {
  if (dir_.empty()) return;
  // A file that cannot be read is replaced by the first write.
  if (auto loaded = ServiceState::load(dir_)) state_ = *loaded;
}

void ServiceStateRecorder::checkedIn() {
  const Timestamp now = clock_.now();
  state_.lastCheckIn = now;
  // A clock set back counts as time passed, not as a long wait.
  if (lastWrite_) {
    const Duration since = now.since(*lastWrite_);
    if (since >= Duration::zero() && since < kCheckInWritePeriod) return;
  }
  // A check-in time lost to a power cut is made good by the next check-in.
  write(AfterPowerCut::oldOrNewFile);
}

void ServiceStateRecorder::scanned(int64_t updateCount) {
  state_.lastScanTime = clock_.now();
  state_.updateCount = updateCount;
  write(AfterPowerCut::newFile);
}

void ServiceStateRecorder::write(AfterPowerCut afterPowerCut) {
  if (dir_.empty()) return;
  lastWrite_ = clock_.now();
  if (auto saved = state_.save(dir_, afterPowerCut); !saved) {
    if (!failing_) log::warning("Warning: Failed to save service state: {}", saved.error().message);
    failing_ = true;
    return;
  }
  failing_ = false;
}

}  // namespace halvane::cache

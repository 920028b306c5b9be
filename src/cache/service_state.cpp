#include "cache/service_state.h"

#include <utility>

#include "platform/file.h"
#include "platform/log.h"

namespace halvane::cache {
namespace {

std::string pathIn(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += kServiceStateFileName;
  return path;
}

}  // namespace

Result<ServiceState> ServiceState::load(std::string_view dir) {
  const std::string path = pathIn(dir);
  auto links = checkFileLocation(path, Access::read);
  if (!links) return failWrapped("failed to read service state", links.error());
  auto content = readFileIfExists(path, *links);
  if (!content) return failWrapped("failed to read service state", content.error());
  if (!*content) return ServiceState{};
  auto record = json::decodeDocument<ServiceState>(**content);
  if (!record) return failWrapped("failed to parse service state", record.error());
  return *record;
}

Status ServiceState::save(std::string_view dir, AfterPowerCut afterPowerCut) const {
  if (auto made = makeDirectories(std::string(dir), 0755); !made) {
    return failWrapped("failed to create cache directory", made.error());
  }
  auto bytes = json::encode(*this, json::Style::indented);
  if (!bytes) return failWrapped("failed to write service state", bytes.error());
  const std::string path = pathIn(dir);
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    return failWrapped("failed to write service state", trusted.error());
  }
  if (auto written = writeFileAtomically(path, *bytes, 0600, ExistingMode::kept, afterPowerCut);
      !written) {
    return failWrapped("failed to write service state", written.error());
  }
  return {};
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
    if (!failing_) log::printf("Warning: Failed to save service state: {}", saved.error().message);
    failing_ = true;
    return;
  }
  failing_ = false;
}

}  // namespace halvane::cache

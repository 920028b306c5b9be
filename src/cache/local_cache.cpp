#include "cache/local_cache.h"

#include <utility>

#include "platform/file.h"

namespace halvane::cache {

std::string getCachePath(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += kCacheFileName;
  return path;
}

namespace {

template <class Record>
Result<Record> loadAs(std::string_view dir) {
  const std::string path = getCachePath(dir);
  auto links = checkFileLocation(path, Access::read);
  if (!links) return failWrapped("failed to read cache file", links.error());
  auto content = readFileIfExists(path, *links);
  if (!content) return failWrapped("failed to read cache file", content.error());
  if (!*content) return Record{};
  auto record = json::decodeDocument<Record>(**content);
  if (!record) return failWrapped("failed to parse cache file", record.error());
  return std::move(*record);
}

}  // namespace

Result<LocalCache> load(std::string_view dir) {
  return loadAs<LocalCache>(dir);
}

Result<CacheSummary> loadSummary(std::string_view dir) {
  return loadAs<CacheSummary>(dir);
}

Status LocalCache::save(std::string_view dir) const {
  if (auto made = makeDirectories(std::string(dir), 0755); !made) {
    return failWrapped("failed to create cache directory", made.error());
  }
  auto bytes = json::encode(*this, json::Style::indented);
  if (!bytes) return failWrapped("failed to marshal cache", bytes.error());
  const std::string path = getCachePath(dir);
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    return failWrapped("failed to write cache file", trusted.error());
  }
  if (auto written = writeFileAtomically(path, *bytes, 0600); !written) {
    return failWrapped("failed to write cache file", written.error());
  }
  return {};
}

void LocalCache::updateScanResults(UpdateList found, const Clock& clock) {
  lastScanTime = clock.now();
  updateCount = found ? static_cast<int64_t>(found->size()) : 0;
  updates = std::move(found);
}

void LocalCache::setAgentInfo(const Uuid& id, std::string url) {
  agentId = id;
  serverUrl = std::move(url);
}

void LocalCache::setAgentStatus(std::string status) {
  agentStatus = std::move(status);
}

void LocalCache::updateCheckIn(const Clock& clock) {
  lastCheckIn = clock.now();
}

void LocalCache::clear() {
  lastScanTime = Timestamp();
  updateCount = 0;
  updates.reset();
}

bool LocalCache::isExpired(Duration maxAge, const Clock& clock) const {
  if (lastScanTime.isZero()) return true;
  return clock.now().since(lastScanTime) > maxAge;
}

}  // namespace halvane::cache

#include "cache/local_cache.h"

#include <utility>

#include "cache/cache_directory.h"

namespace halvane::cache {
namespace {

constexpr RecordFileTexts kCacheFile{.readFailed = "failed to read cache file",
                                     .parseFailed = "failed to parse cache file",
                                     .encodeFailed = "failed to marshal cache",
                                     .writeFailed = "failed to write cache file"};

}  // namespace

std::string getCachePath(std::string_view dir) {
  return pathInCacheDirectory(dir, kCacheFileName);
}

Result<LocalCache> load(std::string_view dir) {
  return loadCacheFile<LocalCache>(dir, kCacheFileName, kCacheFile);
}

Result<CacheSummary> loadSummary(std::string_view dir) {
  return loadCacheFile<CacheSummary>(dir, kCacheFileName, kCacheFile);
}

Status LocalCache::save(std::string_view dir) const {
  return saveCacheFile(dir, kCacheFileName, *this, kCacheFile);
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

#include "cache/local_cache.h"

#include <utility>

#include "platform/file.h"

namespace halvane::cache {

std::string GetCachePath(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += kCacheFileName;
  return path;
}

namespace {

template <class Record>
Result<Record> loadAs(std::string_view dir) {
  const std::string path = GetCachePath(dir);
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

Result<LocalCache> Load(std::string_view dir) {
  return loadAs<LocalCache>(dir);
}

Result<CacheSummary> LoadSummary(std::string_view dir) {
  return loadAs<CacheSummary>(dir);
}

Status LocalCache::Save(std::string_view dir) const {
  if (auto made = makeDirectories(std::string(dir), 0755); !made) {
    return failWrapped("failed to create cache directory", made.error());
  }
  auto bytes = json::encode(*this, json::Style::indented);
  if (!bytes) return failWrapped("failed to marshal cache", bytes.error());
  const std::string path = GetCachePath(dir);
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    return failWrapped("failed to write cache file", trusted.error());
  }
  if (auto written = writeFileAtomically(path, *bytes, 0600); !written) {
    return failWrapped("failed to write cache file", written.error());
  }
  return {};
}

void LocalCache::UpdateScanResults(UpdateList updates, const Clock& clock) {
  LastScanTime = clock.now();
  UpdateCount = updates ? static_cast<int64_t>(updates->size()) : 0;
  Updates = std::move(updates);
}

void LocalCache::SetAgentInfo(const Uuid& agentID, std::string serverURL) {
  AgentID = agentID;
  ServerURL = std::move(serverURL);
}

void LocalCache::SetAgentStatus(std::string status) {
  AgentStatus = std::move(status);
}

void LocalCache::UpdateCheckIn(const Clock& clock) {
  LastCheckIn = clock.now();
}

void LocalCache::Clear() {
  LastScanTime = Timestamp();
  UpdateCount = 0;
  Updates.reset();
}

bool LocalCache::IsExpired(Duration maxAge, const Clock& clock) const {
  if (LastScanTime.isZero()) return true;
  return clock.now().since(LastScanTime) > maxAge;
}

}  // namespace halvane::cache

#pragma once

// The local scan cache: the result of the last terminal scan, kept between
// runs in one JSON file so that the status and list commands need not scan.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"

namespace halvane::cache {

// The updates of a scan; absent when the scan found nothing.
using UpdateList = std::optional<std::vector<model::UpdateReportItem>>;

// The cache file's name inside the cache directory.
inline constexpr std::string_view kCacheFileName = "last_scan.json";

// The path of the cache file in `dir`.
std::string getCachePath(std::string_view dir);

struct LocalCache {
  Timestamp lastScanTime;
  Timestamp lastCheckIn;
  Uuid agentId;
  std::string serverUrl;
  int64_t updateCount = 0;
  UpdateList updates;
  std::string agentStatus;

  // Writes the record to the cache file in `dir`, creating `dir` (mode 0755)
  // when missing. The file is replaced whole, never written through a
  // symbolic link, so a failed save leaves the previous file as it was. As
  // root, nothing is written where others could change the file
  // (checkFileLocation). Errors: "failed to create cache directory: %w",
  // "failed to marshal cache: %w", "failed to write cache file: %w".
  Status save(std::string_view dir) const;

  // Stores a scan's result: the scan time (now), the list and its length.
  void updateScanResults(UpdateList found, const Clock& clock = systemClock());

  void setAgentInfo(const Uuid& id, std::string url);
  void setAgentStatus(std::string status);

  // Records a check-in made now.
  void updateCheckIn(const Clock& clock = systemClock());

  // Forgets the last scan: zero scan time, no list, count 0. The agent's
  // identity, status and last check-in stay.
  void clear();

  // True when more than `maxAge` has passed since the last scan, or there
  // was none.
  bool isExpired(Duration maxAge, const Clock& clock = systemClock()) const;
};

// Reads the cache file in `dir`. A missing file gives an empty record. As
// root, a file where others could change it is not read (checkFileLocation).
// Errors: "failed to read cache file: %w", "failed to parse cache file: %w".
Result<LocalCache> load(std::string_view dir);

// What the status view shows of the cache: every field but the updates,
// which are read and checked as load() reads them (so that a file load() refuses
// is refused with the same error) but only counted, not kept.
struct CacheSummary {
  Timestamp lastScanTime;
  Timestamp lastCheckIn;
  Uuid agentId;
  std::string serverUrl;
  int64_t updateCount = 0;
  std::optional<json::CheckedList<model::UpdateReportItem>> updates;
  std::string agentStatus;
};

// Reads the cache file in `dir` as load() does, with the same outcome and
// errors, into a CacheSummary.
Result<CacheSummary> loadSummary(std::string_view dir);

constexpr auto jsonFields(json::Tag<LocalCache>) {
  using json::field;
  using R = LocalCache;
  return std::tuple{field("last_scan_time", &R::lastScanTime),
                    field("last_check_in", &R::lastCheckIn),
                    field("agent_id", &R::agentId),
                    field("server_url", &R::serverUrl),
                    field("update_count", &R::updateCount),
                    field("updates", &R::updates),
                    field("agent_status", &R::agentStatus)};
}

constexpr auto jsonFields(json::Tag<CacheSummary>) {
  using json::field;
  using R = CacheSummary;
  return std::tuple{field("last_scan_time", &R::lastScanTime),
                    field("last_check_in", &R::lastCheckIn),
                    field("agent_id", &R::agentId),
                    field("server_url", &R::serverUrl),
                    field("update_count", &R::updateCount),
                    field("updates", &R::updates),
                    field("agent_status", &R::agentStatus)};
}

}  // namespace halvane::cache

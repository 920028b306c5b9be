#include "app/local_commands.h"

#include <optional>

#include "app/modes.h"
#include "cache/local_cache.h"
#include "cache/service_state.h"
#include "display/details.h"
#include "display/export.h"
#include "display/format.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/base/quote.h"
#include "platform/http/http_url.h"
#include "platform/os/exception_barrier.h"
#include "platform/os/terminal.h"
#include "service/constants.h"

namespace halvane::app {
namespace {

constexpr auto kMaxCacheAge = std::chrono::hours(24);

// With an export, standard output carries the exported data alone: progress,
// warnings and messages go to standard error while the command runs.
class ExportOwnsOutput {
 public:
  explicit ExportOwnsOutput(const std::string& exportFormat) {
    if (!exportFormat.empty()) diverted_.emplace();
  }

 private:
  std::optional<terminal::MessagesToStandardError> diverted_;
};

LocalContext productionContext() {
  return LocalContext{service::kCacheDirectory, systemClock()};
}

Status scanCommand(const config::Config& cfg, const std::string& exportFormat,
                   scanner::OwnedScanners& scanners, const LocalContext& context) {
  const ExportOwnsOutput exporting(exportFormat);
  terminal::write("🔍 Scanning for updates...\n");
  scanner::HostScan scan = scanner::scanHost(scanners.view(), scanner::kTerminalVoice);
  // No list at all when nothing was found.
  cache::UpdateList updates;
  if (!scan.updates.empty()) updates = std::move(scan.updates);

  auto loaded = cache::load(context.cacheDirectory);
  if (!loaded)
    terminal::printf("⚠️  Warning: Failed to load cache: {}\n",
                     escapeControls(loaded.error().message));
  cache::LocalCache record = loaded ? std::move(*loaded) : cache::LocalCache{};
  record.updateScanResults(updates, context.clock);
  if (cfg.isRegistered()) {
    // The cache is for showing: a password in the URL stays in the configuration.
    record.setAgentInfo(cfg.agentId, redactedUrl(cfg.serverUrl));
    record.setAgentStatus("online");
  }
  if (auto saved = record.save(context.cacheDirectory); !saved) {
    terminal::printf("⚠️  Warning: Failed to save cache: {}\n",
                     escapeControls(saved.error().message));
  }
  terminal::write("\n");
  return display::printScanResults(updates, exportFormat, context.clock);
}

Status statusCommand(const config::Config& cfg, const LocalContext& context) {
  // The view needs no update itself, only that the file reads.
  auto loaded = cache::loadSummary(context.cacheDirectory);
  if (!loaded) return failWrapped("failed to load cache", loaded.error());
  const cache::CacheSummary& record = *loaded;
  const std::string computed = cfg.isRegistered() ? "online" : "offline";
  // What the last scan stored wins over the configuration.
  const std::string agentId =
      record.agentId.isNil() ? cfg.agentId.toString() : record.agentId.toString();
  const std::string& server = record.serverUrl.empty() ? cfg.serverUrl : record.serverUrl;
  const std::string& status = record.agentStatus.empty() ? computed : record.agentStatus;
  // The service loop's check-ins and server-requested scans count beside the
  // terminal's own scans: the latest of each shows.
  auto service = cache::ServiceState::load(context.cacheDirectory);
  if (!service) return std::unexpected(service.error());
  const Timestamp& lastCheckIn =
      service->lastCheckIn.after(record.lastCheckIn) ? service->lastCheckIn : record.lastCheckIn;
  const bool serviceScannedLast = service->lastScanTime.after(record.lastScanTime);
  display::printAgentStatus(agentId, redactedUrl(server), lastCheckIn,
                            serviceScannedLast ? service->lastScanTime : record.lastScanTime,
                            serviceScannedLast ? service->updateCount : record.updateCount, status,
                            context.clock);
  return {};
}

Status listUpdatesCommand(const std::string& exportFormat, const LocalContext& context) {
  const ExportOwnsOutput exporting(exportFormat);
  auto loaded = cache::load(context.cacheDirectory);
  if (!loaded) return failWrapped("failed to load cache", loaded.error());
  const cache::LocalCache& record = *loaded;
  if (!record.updates || record.updates->empty()) {
    terminal::write(
        "📋 No cached scan results found.\n💡 Run '--scan' first to discover available updates.\n");
    if (exportFormat.empty()) return {};
    // The export still gets a document that parses: null, [] or the header row.
    return display::exportResults(record.updates, exportFormat);
  }
  if (record.isExpired(kMaxCacheAge, context.clock)) {
    terminal::printf("⚠️  Scan results are {} old. Run '--scan' for latest results.\n\n",
                     display::formatElapsed(context.clock.now().since(record.lastScanTime)));
  }
  return display::printDetailedUpdates(record.updates, exportFormat, context.clock);
}

}  // namespace

// A fault that throws fails the command with "internal error: ...", which
// the entry shows as its one error line.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat,
                         scanner::OwnedScanners& scanners, const LocalContext& context) {
  return exceptionsAsErrors([&] { return scanCommand(cfg, exportFormat, scanners, context); });
}

Status handleStatusCommand(const config::Config& cfg, const LocalContext& context) {
  return exceptionsAsErrors([&] { return statusCommand(cfg, context); });
}

Status handleListUpdatesCommand(const config::Config&, const std::string& exportFormat,
                                const LocalContext& context) {
  return exceptionsAsErrors([&] { return listUpdatesCommand(exportFormat, context); });
}

// The entry's modes, on the host's scanners, cache directory and clock.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat) {
  scanner::OwnedScanners scanners = scanner::hostScanners();
  return handleScanCommand(cfg, exportFormat, scanners, productionContext());
}

Status handleStatusCommand(const config::Config& cfg) {
  return handleStatusCommand(cfg, productionContext());
}

Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat) {
  return handleListUpdatesCommand(cfg, exportFormat, productionContext());
}

}  // namespace halvane::app

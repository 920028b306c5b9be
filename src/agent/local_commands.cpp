#include "agent/local_commands.h"

#include "agent/constants.h"
#include "agent/modes.h"
#include "cache/local_cache.h"
#include "display/details.h"
#include "display/format.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/terminal.h"

namespace halvane::agent {
namespace {

constexpr auto kMaxCacheAge = std::chrono::hours(24);

struct LocalScanStep {
  scanner::UpdateScanner* scanner;  // null: not present
  const char* progress;
  const char* failed;
  const char* found;
};

LocalContext productionContext() {
  return LocalContext{kCacheDirectory, systemClock()};
}

}  // namespace

Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat,
                         OwnedScanners& scanners, const LocalContext& context) {
  terminal::write("🔍 Scanning for updates...\n");
  const LocalScanStep steps[] = {
      {scanners.apt.get(), "  - Scanning APT packages...\n", "    ⚠️  APT scan failed: {}\n",
       "    ✓ Found {} APT updates\n"},
      {scanners.dnf.get(), "  - Scanning DNF packages...\n", "    ⚠️  DNF scan failed: {}\n",
       "    ✓ Found {} DNF updates\n"},
      {scanners.docker.get(), "  - Scanning Docker images...\n",
       "    ⚠️  Docker scan failed: {}\n", "    ✓ Found {} Docker image updates\n"},
  };
  // No list at all until some scanner finds something.
  cache::UpdateList updates;
  for (const LocalScanStep& step : steps) {
    if (step.scanner == nullptr || !step.scanner->IsAvailable()) continue;
    terminal::write(step.progress);
    auto found = step.scanner->Scan();
    if (!found) {
      terminal::printf(fmt::runtime(step.failed), found.error().message);
      continue;
    }
    terminal::printf(fmt::runtime(step.found), found->size());
    if (found->empty()) continue;
    if (!updates) updates.emplace();
    updates->insert(updates->end(), std::make_move_iterator(found->begin()),
                    std::make_move_iterator(found->end()));
  }

  auto loaded = cache::Load(context.cacheDirectory);
  if (!loaded)
    terminal::printf("⚠️  Warning: Failed to load cache: {}\n", loaded.error().message);
  cache::LocalCache record = loaded ? std::move(*loaded) : cache::LocalCache{};
  record.UpdateScanResults(updates, context.clock);
  if (cfg.IsRegistered()) {
    record.SetAgentInfo(cfg.AgentID, cfg.ServerURL);
    record.SetAgentStatus("online");
  }
  if (auto saved = record.Save(context.cacheDirectory); !saved) {
    terminal::printf("⚠️  Warning: Failed to save cache: {}\n", saved.error().message);
  }
  terminal::write("\n");
  return display::PrintScanResults(updates, exportFormat, context.clock);
}

Status handleStatusCommand(const config::Config& cfg, const LocalContext& context) {
  // The view needs no update itself, only that the file reads.
  auto loaded = cache::LoadSummary(context.cacheDirectory);
  if (!loaded) return failWrapped("failed to load cache", loaded.error());
  const cache::CacheSummary& record = *loaded;
  const std::string computed = cfg.IsRegistered() ? "online" : "offline";
  // What the last scan stored wins over the configuration.
  const std::string agentID =
      record.AgentID.isNil() ? cfg.AgentID.toString() : record.AgentID.toString();
  const std::string& server = record.ServerURL.empty() ? cfg.ServerURL : record.ServerURL;
  const std::string& status = record.AgentStatus.empty() ? computed : record.AgentStatus;
  display::PrintAgentStatus(agentID, server, record.LastCheckIn, record.LastScanTime,
                            record.UpdateCount, status, context.clock);
  return {};
}

Status handleListUpdatesCommand(const config::Config&, const std::string& exportFormat,
                                const LocalContext& context) {
  auto loaded = cache::Load(context.cacheDirectory);
  if (!loaded) return failWrapped("failed to load cache", loaded.error());
  const cache::LocalCache& record = *loaded;
  if (!record.Updates || record.Updates->empty()) {
    terminal::write(
        "📋 No cached scan results found.\n💡 Run '--scan' first to discover available updates.\n");
    return {};
  }
  if (record.IsExpired(kMaxCacheAge, context.clock)) {
    terminal::printf("⚠️  Scan results are {} old. Run '--scan' for latest results.\n\n",
                     display::formatElapsed(context.clock.now().since(record.LastScanTime)));
  }
  return display::PrintDetailedUpdates(record.Updates, exportFormat, context.clock);
}

// The entry's modes, on the host's scanners, cache directory and clock.
Status handleScanCommand(const config::Config& cfg, const std::string& exportFormat) {
  OwnedScanners scanners = hostScanners();
  return handleScanCommand(cfg, exportFormat, scanners, productionContext());
}

Status handleStatusCommand(const config::Config& cfg) {
  return handleStatusCommand(cfg, productionContext());
}

Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat) {
  return handleListUpdatesCommand(cfg, exportFormat, productionContext());
}

}  // namespace halvane::agent

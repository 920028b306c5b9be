/*
 * Registers the host with the server and renews its access token when a check-in is refused.
 * registerAgent() tries the lock, gathers the inventory, or a minimal one if that fails, sends it,
 * and stores the identity and interval from the answer in the configuration. renewTokenIfNeeded()
 * reads the server URL, agent ID and refresh token from such a configuration and replaces only the
 * access token. Both report failure through their result, and a number sent as the interval is
 * brought into the range of int64_t before it is clamped.
 */
#include "service/registration.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include "model/agent_version.h"
#include "platform/os/log.h"
#include "service/agent_lock.h"
#include "system/os_release.h"

namespace halvane::service {
namespace {

std::string osHostname() {
  char name[256] = {};
  // The last byte is kept out of the size passed and stays zero, so the name is terminated even if
  // it was cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// What registration sends when the detailed inventory failed.
system::SystemInfo minimalInventory(std::string_view agentVersion) {
  const system::SystemIdentity identity = system::detectSystem();
  system::SystemInfo info;
  info.hostname = osHostname();
  info.osType = identity.family;
  info.osVersion = identity.version;
  info.osArchitecture = identity.architecture;
  info.agentVersion = std::string(agentVersion);
  return info;
}

constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;

// Wider than the test that starts a renewal: a check-in answered 403 does not lead here, but a
// renewal answered 403 counts as refused.
bool refusesRefreshToken(int status) {
  return status == kUnauthorized || status == kForbidden;
}

// NaN would pass both comparisons and reach the cast, where its conversion is undefined, so
// callers must rule it out first.
int64_t clampToInt64(double seconds) {
  constexpr double kTwoTo63 = 9223372036854775808.0;  // exact in a double
  // The largest int64_t, 2^63 - 1, is not exact in a double, so the test is against 2^63 with >=.
  // The lower limit, -2^63, is exact and fits, hence the strict < there.
  if (seconds >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (seconds < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);  // drops the fraction, toward zero
}

int64_t numberFrom(const json::Value& value) {
  // Unsigned values count as integers too, so they are kept out here and capped below; 2^63 read
  // as signed would turn negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(n);
  }
  return clampToInt64(value.get<double>());
}

}  // namespace

// Values the inventory left empty or zero are omitted rather than sent as if measured. Of the
// disks only the first is described.
std::map<std::string, std::string> registrationMetadata(const system::SystemInfo& info,
                                                        const Timestamp& now) {
  std::map<std::string, std::string> metadata;
  metadata["installation_time"] = formatRfc3339Seconds(now);
  if (!info.cpuInfo.modelName.empty()) metadata["cpu_model"] = info.cpuInfo.modelName;
  if (info.cpuInfo.cores > 0) metadata["cpu_cores"] = std::to_string(info.cpuInfo.cores);
  if (info.memoryInfo.total != 0) metadata["memory_total"] = std::to_string(info.memoryInfo.total);
  if (info.runningProcesses > 0) metadata["processes"] = std::to_string(info.runningProcesses);
  if (!info.uptime.empty()) metadata["uptime"] = info.uptime;
  if (!info.diskInfo.empty()) {
    const system::DiskInfo& first = info.diskInfo.front();
    metadata["disk_mount"] = first.mountpoint;
    metadata["disk_total"] = std::to_string(first.total);
    metadata["disk_used"] = std::to_string(first.used);
  }
  return metadata;
}

// A missing member or one that is not a number, such as the string "60", gives the default. A
// number of whatever size goes to the clamp instead: 90.7 arrives there as 90, and 1e300 as the
// largest int64_t.
int64_t checkInIntervalFrom(const std::optional<json::Object>& serverConfig) {
  if (!serverConfig) return kDefaultCheckInInterval;
  const auto member = serverConfig->find("check_in_interval");
  if (member == serverConfig->end()) return kDefaultCheckInInterval;
  const json::Value& value = member->second;
  if (!value.is_number()) return kDefaultCheckInInterval;
  // JSON has no NaN; a value made some other way gets the default.
  if (value.is_number_float() && std::isnan(value.get<double>())) return kDefaultCheckInInterval;
  return config::clampCheckInInterval(numberFrom(value));
}

Status registerAgent(config::Config& cfg, const std::string& serverUrl,
                     const std::string& configPath, const std::string& lockPath, const Clock& clock,
                     const InventorySource& inventory) {
  // An identity the server hands out and the host cannot keep would be an
  // agent no host owns.
  if (auto savable = config::Config::checkSavable(configPath); !savable) return savable;
  const LockAttempt lock = takeAgentLock(lockPath);  // held until the identity is saved
  if (lock.busy) {
    return fail(
        "the service is running: stop it first (systemctl stop halvane-agent), then "
        "register");
  }
  // Unlike a busy lock, an error in taking it does not stop the registration.
  if (lock.error) {
    log::warning("⚠️ Registering without the lock that keeps the service loop out: {}",
                 lock.error->message);
  }

  auto collected = inventory(model::kAgentVersion, clock);
  system::SystemInfo info;
  if (collected) {
    info = std::move(*collected);
  } else {
    log::warning("Warning: Failed to get detailed system info: {}", collected.error());
    info = minimalInventory(model::kAgentVersion);
  }

  client::Client apiClient(serverUrl, "");
  const model::RegisterRequest request{.hostname = info.hostname,
                                       .osType = info.osType,
                                       .osVersion = info.osVersion,
                                       .osArchitecture = info.osArchitecture,
                                       .agentVersion = info.agentVersion,
                                       .metadata = registrationMetadata(info, clock.now())};
  auto answer = apiClient.registerAgent(request);
  // cfg has not been touched up to this point, so a refused or failed request leaves the caller's
  // configuration as it was.
  if (!answer) return std::unexpected(answer.error());

  // From here cfg holds the new identity in memory even when save() fails; the caller learns of
  // that from the returned status.
  cfg.serverUrl = serverUrl;
  cfg.agentId = answer->agentId;
  cfg.token = answer->token;
  cfg.refreshToken = answer->refreshToken;
  cfg.checkInInterval = checkInIntervalFrom(answer->config);
  return cfg.save(configPath);
}

TokenRenewal renewTokenIfNeeded(config::Config& cfg, const std::optional<Error>& checkInError,
                                const std::string& configPath) {
  // The status decides, not the text: a body may say anything.
  if (!checkInError || checkInError->kind != ErrorKind::refusedByServer ||
      checkInError->httpStatus != kUnauthorized) {
    return {};
  }

  log::info("🔄 Access token expired - attempting renewal with refresh token...");
  // Without a refresh token no request is made, so this failure carries no answer, while the one
  // below passes on the server's.
  if (cfg.refreshToken.empty()) {
    log::error("❌ No refresh token available - re-registration required");
    return {.outcome = TokenRenewal::Outcome::failed,
            .error = Error{"refresh token missing - please re-register agent"}};
  }

  client::Client renewed(cfg.serverUrl, "");
  if (auto ok = renewed.renewToken(cfg.agentId, cfg.refreshToken); !ok) {
    log::error("❌ Refresh token renewal failed: {}", ok.error());
    const client::ServerAnswer& answer = renewed.lastAnswer();
    // Only a refused refresh token needs the operator; a server that is down
    // or busy takes the next attempt.
    Error error = wrap("refresh token renewal failed", ok.error());
    if (refusesRefreshToken(answer.status)) {
      log::info("💡 Refresh token may be expired (>90 days) - re-registration required");
      error.message += " - please re-register agent";
    }
    return {.outcome = TokenRenewal::Outcome::failed, .error = std::move(error), .answer = answer};
  }

  // The token changes in memory before it is saved, and a failed save still counts as renewed.
  cfg.token = renewed.getToken();
  if (auto saved = cfg.saveChange(configPath, config::Config::Change::token); !saved) {
    // The loop carries on with the token in memory.
    log::warning("⚠️  Warning: Failed to save renewed access token: {}", saved.error());
  }
  log::info("✅ Access token renewed successfully - agent ID maintained: {}",
            cfg.agentId.toString());
  // Copied before the return because the initialisers run in order: .client moves renewed away
  // before .answer is set.
  const client::ServerAnswer answer = renewed.lastAnswer();
  return {
      .outcome = TokenRenewal::Outcome::renewed, .client = std::move(renewed), .answer = answer};
}

}  // namespace halvane::service

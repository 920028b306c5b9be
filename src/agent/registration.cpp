#include "agent/registration.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include "platform/log.h"
#include "platform/text.h"
#include "system/os_release.h"

namespace halvane::agent {
namespace {

std::string osHostname() {
  // The zeroed buffer and the length one short of it keep a final NUL even when a long name is cut
  // off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// What registration sends when the detailed inventory failed.
system::SystemInfo minimalInventory(std::string_view agentVersion) {
  const system::SystemIdentity identity = system::DetectSystem();
  system::SystemInfo info;
  info.Hostname = osHostname();
  info.OSType = identity.family;
  info.OSVersion = identity.version;
  info.OSArchitecture = identity.architecture;
  info.AgentVersion = std::string(agentVersion);
  return info;
}

int64_t clampToInt64(double seconds) {
  constexpr double kTwoTo63 = 9223372036854775808.0;  // exact in a double
  // Casting a double outside the int64_t range is undefined, so both ends are tested first. 2^63
  // itself is one too large, hence >=, while -2^63 still fits. NaN would pass both tests, so
  // callers must sort it out beforehand.
  if (seconds >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (seconds < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(seconds);  // drops the fraction, toward zero
}

int64_t numberFrom(const json::Value& value) {
  // is_number_integer() is also true for unsigned values. They take the branch below, where
  // anything above the int64_t maximum is held at that maximum instead of wrapping to a negative
  // number.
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

std::map<std::string, std::string> registrationMetadata(const system::SystemInfo& info,
                                                        const Timestamp& now) {
  std::map<std::string, std::string> metadata;
  metadata["installation_time"] = formatRFC3339Seconds(now);
  if (!info.CPUInfo.ModelName.empty()) metadata["cpu_model"] = info.CPUInfo.ModelName;
  if (info.CPUInfo.Cores > 0) metadata["cpu_cores"] = std::to_string(info.CPUInfo.Cores);
  if (info.MemoryInfo.Total != 0) metadata["memory_total"] = std::to_string(info.MemoryInfo.Total);
  if (info.RunningProcesses > 0) metadata["processes"] = std::to_string(info.RunningProcesses);
  if (!info.Uptime.empty()) metadata["uptime"] = info.Uptime;
  if (!info.DiskInfo.empty()) {
    const system::DiskInfo& first = info.DiskInfo.front();
    metadata["disk_mount"] = first.Mountpoint;
    metadata["disk_total"] = std::to_string(first.Total);
    metadata["disk_used"] = std::to_string(first.Used);
  }
  return metadata;
}

int64_t checkInIntervalFrom(const std::optional<json::Object>& serverConfig) {
  if (!serverConfig) return kDefaultCheckInInterval;
  const auto member = serverConfig->find("check_in_interval");
  if (member == serverConfig->end()) return kDefaultCheckInInterval;
  const json::Value& value = member->second;
  if (!value.is_number()) return kDefaultCheckInInterval;
  // JSON has no NaN; a value made some other way gets the default.
  if (value.is_number_float() && std::isnan(value.get<double>())) return kDefaultCheckInInterval;
  // 60.9 becomes 60; 1e300 first becomes the int64_t maximum and is then held at 604800.
  return config::clampCheckInInterval(numberFrom(value));
}

Status registerAgent(config::Config& cfg, const std::string& serverURL,
                     const std::string& configPath, const Clock& clock,
                     const InventorySource& inventory) {
  auto collected = inventory(kAgentVersion, clock);
  system::SystemInfo info;
  if (collected) {
    info = std::move(*collected);
  } else {
    log::printf("Warning: Failed to get detailed system info: {}", collected.error());
    info = minimalInventory(kAgentVersion);
  }

  client::Client apiClient = client::NewClient(serverURL, "");
  const client::RegisterRequest request{.Hostname = info.Hostname,
                                        .OSType = info.OSType,
                                        .OSVersion = info.OSVersion,
                                        .OSArchitecture = info.OSArchitecture,
                                        .AgentVersion = info.AgentVersion,
                                        .Metadata = registrationMetadata(info, clock.now())};
  auto answer = apiClient.Register(request);
  if (!answer) return std::unexpected(answer.error());

  cfg.ServerURL = serverURL;
  cfg.AgentID = answer->AgentID;
  cfg.Token = answer->Token;
  cfg.RefreshToken = answer->RefreshToken;
  cfg.CheckInInterval = checkInIntervalFrom(answer->Config);
  return cfg.Save(configPath);
}

TokenRenewal renewTokenIfNeeded(config::Config& cfg, const std::optional<Error>& checkInError,
                                const std::string& configPath) {
  if (!checkInError || !text::contains(checkInError->message, "401 Unauthorized")) return {};

  log::line("🔄 Access token expired - attempting renewal with refresh token...");
  if (cfg.RefreshToken.empty()) {
    log::line("❌ No refresh token available - re-registration required");
    return {.outcome = TokenRenewal::Outcome::failed,
            .error = Error{"refresh token missing - please re-register agent"}};
  }

  client::Client renewed = client::NewClient(cfg.ServerURL, "");
  if (auto ok = renewed.RenewToken(cfg.AgentID, cfg.RefreshToken); !ok) {
    log::printf("❌ Refresh token renewal failed: {}", ok.error());
    log::line("💡 Refresh token may be expired (>90 days) - re-registration required");
    return {
        .outcome = TokenRenewal::Outcome::failed,
        .error = Error{fmt::format("refresh token renewal failed: {} - please re-register agent",
                                   ok.error().message)}};
  }

  cfg.Token = renewed.GetToken();
  if (auto saved = cfg.Save(configPath); !saved) {
    // The loop carries on with the token in memory.
    log::printf("⚠️  Warning: Failed to save renewed access token: {}", saved.error());
  }
  log::printf("✅ Access token renewed successfully - agent ID maintained: {}",
              cfg.AgentID.toString());
  return {.outcome = TokenRenewal::Outcome::renewed, .client = std::move(renewed)};
}

}  // namespace halvane::agent

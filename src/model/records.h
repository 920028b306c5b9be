#pragma once

// The records that travel between the agent and the server's agent API, and
// their JSON descriptions (member order, keys, left out when empty). Lists
// and maps that may be absent are optionals: absent is written null, present
// and empty as [] or {}.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"

namespace halvane::model {

using StringList = std::optional<std::vector<std::string>>;

struct RegisterRequest {
  std::string hostname;
  std::string osType;
  std::string osVersion;
  std::string osArchitecture;
  std::string agentVersion;
  std::map<std::string, std::string> metadata;
};

struct RegisterResponse {
  Uuid agentId;
  std::string token;
  std::string refreshToken;
  std::optional<json::Object> config;
};

struct TokenRenewalRequest {
  Uuid agentId;
  std::string refreshToken;
};

struct TokenRenewalResponse {
  std::string token;
};

struct Command {
  std::string id;
  std::string type;
  // Kept as text until the command runs: an answer may hold thousands.
  std::optional<json::ObjectText> params;
};

struct RapidPollingConfig {
  bool enabled = false;
  std::string until;
};

struct CommandsResponse {
  std::optional<std::vector<Command>> commands;
  std::optional<RapidPollingConfig> rapidPolling;
};

// The body of a check-in.
struct SystemMetrics {
  double cpuPercent = 0;
  double memoryPercent = 0;
  double memoryUsedGb = 0;
  double memoryTotalGb = 0;
  double diskUsedGb = 0;
  double diskTotalGb = 0;
  double diskPercent = 0;
  std::string uptime;
  std::string version;
  std::optional<json::Object> metadata;
};

// One pending update, as the scanners find it.
struct UpdateReportItem {
  std::string packageType;
  std::string packageName;
  std::string packageDescription;
  std::string currentVersion;
  std::string availableVersion;
  std::string severity;
  StringList cveList;
  std::string kbid;
  std::string repositorySource;
  int64_t sizeBytes = 0;
  std::optional<json::CompactObject> metadata;
};

struct UpdateReport {
  std::string commandId;
  halvane::Timestamp timestamp;
  std::optional<std::vector<UpdateReportItem>> updates;
};

// A command log entry.
struct LogReport {
  std::string commandId;
  std::string action;
  std::string result;
  std::string stdoutText;
  std::string stderrText;
  int64_t exitCode = 0;
  int64_t durationSeconds = 0;
};

// The outcome of one installer operation; the installers fill it and the
// dependency report carries it.
struct InstallResult {
  bool success = false;
  std::string errorMessage;
  std::string stdoutText;
  std::string stderrText;
  int64_t exitCode = 0;
  int64_t durationSeconds = 0;
  std::string action;
  StringList packagesInstalled;
  StringList containersUpdated;
  StringList dependencies;
  bool isDryRun = false;
};

struct DependencyReport {
  std::string packageName;
  std::string packageType;
  StringList dependencies;
  std::string updateId;
  std::optional<InstallResult> dryRunResult;
};

struct SystemInfoReport {
  halvane::Timestamp timestamp;
  std::string cpuModel;
  int64_t cpuCores = 0;
  int64_t cpuThreads = 0;
  uint64_t memoryTotal = 0;
  uint64_t diskTotal = 0;
  uint64_t diskUsed = 0;
  std::string ipAddress;
  int64_t processes = 0;
  std::string uptime;
  std::optional<json::Object> metadata;
};

using json::field;
using json::Omit;
using json::Tag;

constexpr auto jsonFields(Tag<RegisterRequest>) {
  using R = RegisterRequest;
  return std::tuple{
      field("hostname", &R::hostname),          field("os_type", &R::osType),
      field("os_version", &R::osVersion),       field("os_architecture", &R::osArchitecture),
      field("agent_version", &R::agentVersion), field("metadata", &R::metadata)};
}

constexpr auto jsonFields(Tag<RegisterResponse>) {
  using R = RegisterResponse;
  return std::tuple{field("agent_id", &R::agentId), field("token", &R::token),
                    field("refresh_token", &R::refreshToken), field("config", &R::config)};
}

constexpr auto jsonFields(Tag<TokenRenewalRequest>) {
  using R = TokenRenewalRequest;
  return std::tuple{field("agent_id", &R::agentId), field("refresh_token", &R::refreshToken)};
}

constexpr auto jsonFields(Tag<TokenRenewalResponse>) {
  return std::tuple{field("token", &TokenRenewalResponse::token)};
}

constexpr auto jsonFields(Tag<Command>) {
  using R = Command;
  return std::tuple{field("id", &R::id), field("type", &R::type), field("params", &R::params)};
}

constexpr auto jsonFields(Tag<RapidPollingConfig>) {
  using R = RapidPollingConfig;
  return std::tuple{field("enabled", &R::enabled), field("until", &R::until)};
}

constexpr auto jsonFields(Tag<CommandsResponse>) {
  using R = CommandsResponse;
  return std::tuple{field("commands", &R::commands),
                    field("rapid_polling", &R::rapidPolling, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<SystemMetrics>) {
  using R = SystemMetrics;
  constexpr auto kOmitEmpty = Omit::whenEmpty;
  return std::tuple{field("cpu_percent", &R::cpuPercent, kOmitEmpty),
                    field("memory_percent", &R::memoryPercent, kOmitEmpty),
                    field("memory_used_gb", &R::memoryUsedGb, kOmitEmpty),
                    field("memory_total_gb", &R::memoryTotalGb, kOmitEmpty),
                    field("disk_used_gb", &R::diskUsedGb, kOmitEmpty),
                    field("disk_total_gb", &R::diskTotalGb, kOmitEmpty),
                    field("disk_percent", &R::diskPercent, kOmitEmpty),
                    field("uptime", &R::uptime, kOmitEmpty),
                    field("version", &R::version, kOmitEmpty),
                    field("metadata", &R::metadata, kOmitEmpty)};
}

constexpr auto jsonFields(Tag<UpdateReportItem>) {
  using R = UpdateReportItem;
  return std::tuple{field("package_type", &R::packageType),
                    field("package_name", &R::packageName),
                    field("package_description", &R::packageDescription),
                    field("current_version", &R::currentVersion),
                    field("available_version", &R::availableVersion),
                    field("severity", &R::severity),
                    field("cve_list", &R::cveList),
                    field("kb_id", &R::kbid),
                    field("repository_source", &R::repositorySource),
                    field("size_bytes", &R::sizeBytes),
                    field("metadata", &R::metadata)};
}

constexpr auto jsonFields(Tag<UpdateReport>) {
  using R = UpdateReport;
  return std::tuple{field("command_id", &R::commandId), field("timestamp", &R::timestamp),
                    field("updates", &R::updates)};
}

constexpr auto jsonFields(Tag<LogReport>) {
  using R = LogReport;
  return std::tuple{field("command_id", &R::commandId),
                    field("action", &R::action),
                    field("result", &R::result),
                    field("stdout", &R::stdoutText),
                    field("stderr", &R::stderrText),
                    field("exit_code", &R::exitCode),
                    field("duration_seconds", &R::durationSeconds)};
}

constexpr auto jsonFields(Tag<InstallResult>) {
  using R = InstallResult;
  constexpr auto kOmitEmpty = Omit::whenEmpty;
  return std::tuple{field("success", &R::success),
                    field("error_message", &R::errorMessage, kOmitEmpty),
                    field("stdout", &R::stdoutText, kOmitEmpty),
                    field("stderr", &R::stderrText, kOmitEmpty),
                    field("exit_code", &R::exitCode),
                    field("duration_seconds", &R::durationSeconds),
                    field("action", &R::action, kOmitEmpty),
                    field("packages_installed", &R::packagesInstalled, kOmitEmpty),
                    field("containers_updated", &R::containersUpdated, kOmitEmpty),
                    field("dependencies", &R::dependencies, kOmitEmpty),
                    field("is_dry_run", &R::isDryRun)};
}

constexpr auto jsonFields(Tag<DependencyReport>) {
  using R = DependencyReport;
  return std::tuple{field("package_name", &R::packageName), field("package_type", &R::packageType),
                    field("dependencies", &R::dependencies), field("update_id", &R::updateId),
                    field("dry_run_result", &R::dryRunResult, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<SystemInfoReport>) {
  using R = SystemInfoReport;
  constexpr auto kOmitEmpty = Omit::whenEmpty;
  return std::tuple{field("timestamp", &R::timestamp),
                    field("cpu_model", &R::cpuModel, kOmitEmpty),
                    field("cpu_cores", &R::cpuCores, kOmitEmpty),
                    field("cpu_threads", &R::cpuThreads, kOmitEmpty),
                    field("memory_total", &R::memoryTotal, kOmitEmpty),
                    field("disk_total", &R::diskTotal, kOmitEmpty),
                    field("disk_used", &R::diskUsed, kOmitEmpty),
                    field("ip_address", &R::ipAddress, kOmitEmpty),
                    field("processes", &R::processes, kOmitEmpty),
                    field("uptime", &R::uptime, kOmitEmpty),
                    field("metadata", &R::metadata, kOmitEmpty)};
}

}  // namespace halvane::model

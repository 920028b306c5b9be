/*
 * Plain structs hold the bodies exchanged with the server's agent API, and one jsonFields overload
 * per struct lists its JSON keys with pointers to the members behind them. Each overload takes a
 * Tag that carries only the struct's type and returns a constexpr tuple, so the mapping is data
 * and no struct needs its own reading or writing code. A new member reaches the wire only once it
 * is also named in its overload; forgetting that compiles without complaint. Structs nest (an
 * UpdateReport holds UpdateReportItems, a DependencyReport an InstallResult), and the nested
 * type's own overload then describes the inner object.
 */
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

#include "platform/json.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace halvane::client {

using StringList = std::optional<std::vector<std::string>>;

// Metadata is a plain map, not an optional one, so it has no absent state: without entries it is
// written as {}, never as null.
struct RegisterRequest {
  std::string Hostname;
  std::string OSType;
  std::string OSVersion;
  std::string OSArchitecture;
  std::string AgentVersion;
  std::map<std::string, std::string> Metadata;
};

// Of these records only this one brings a RefreshToken. TokenRenewalResponse carries just a new
// Token, so the refresh token and AgentID received here must be kept for later renewals.
struct RegisterResponse {
  Uuid AgentID;
  std::string Token;
  std::string RefreshToken;
  std::optional<json::Object> Config;
};

struct TokenRenewalRequest {
  Uuid AgentID;
  std::string RefreshToken;
};

struct TokenRenewalResponse {
  std::string Token;
};

// Type stays free text, so a command of an unknown type can still be held and named in a message
// instead of failing while it is read.
struct Command {
  std::string ID;
  std::string Type;
  std::optional<json::Object> Params;
};

struct RapidPollingConfig {
  bool Enabled = false;
  // Until is held as text; its form is not checked at this level, so a user of the value has to
  // parse it and handle a malformed one.
  std::string Until;
};

struct CommandsResponse {
  // Absent and empty are different states here: nullopt stands for null, an empty vector for [].
  // Code that loops over the commands must test the optional first.
  std::optional<std::vector<Command>> Commands;
  std::optional<RapidPollingConfig> RapidPolling;
};

// The body of a check-in.
struct SystemMetrics {
  double CPUPercent = 0;
  double MemoryPercent = 0;
  double MemoryUsedGB = 0;
  double MemoryTotalGB = 0;
  double DiskUsedGB = 0;
  double DiskTotalGB = 0;
  double DiskPercent = 0;
  std::string Uptime;
  std::string Version;
  std::optional<json::Object> Metadata;
};

// One pending update, as the scanners find it.
struct UpdateReportItem {
  std::string PackageType;
  std::string PackageName;
  std::string PackageDescription;
  std::string CurrentVersion;
  std::string AvailableVersion;
  std::string Severity;
  StringList CVEList;
  std::string KBID;
  std::string RepositorySource;
  int64_t SizeBytes = 0;
  std::optional<json::Object> Metadata;
};

struct UpdateReport {
  std::string CommandID;
  // The member has the same name as its type, so the type is written with its namespace.
  // Unqualified, the name would change its meaning inside the struct, which C++ does not allow.
  halvane::Timestamp Timestamp;
  std::optional<std::vector<UpdateReportItem>> Updates;
};

// A command log entry.
struct LogReport {
  std::string CommandID;
  std::string Action;
  std::string Result;
  std::string Stdout;
  std::string Stderr;
  int64_t ExitCode = 0;
  int64_t DurationSeconds = 0;
};

// The outcome of one installer operation; the installers fill it and the
// dependency report carries it.
struct InstallResult {
  bool Success = false;
  std::string ErrorMessage;
  std::string Stdout;
  std::string Stderr;
  int64_t ExitCode = 0;
  int64_t DurationSeconds = 0;
  std::string Action;
  StringList PackagesInstalled;
  StringList ContainersUpdated;
  StringList Dependencies;
  bool IsDryRun = false;
};

struct DependencyReport {
  std::string PackageName;
  std::string PackageType;
  StringList Dependencies;
  std::string UpdateID;
  // This is a full InstallResult, which has a Dependencies list of its own beside the report's;
  // filling one does not fill the other.
  std::optional<InstallResult> DryRunResult;
};

struct SystemInfoReport {
  halvane::Timestamp Timestamp;
  std::string CPUModel;
  int64_t CPUCores = 0;
  int64_t CPUThreads = 0;
  uint64_t MemoryTotal = 0;
  uint64_t DiskTotal = 0;
  uint64_t DiskUsed = 0;
  std::string IPAddress;
  int64_t Processes = 0;
  std::string Uptime;
  std::optional<json::Object> Metadata;
};

using json::field;
using json::Omit;
using json::Tag;

// The overloads stay in the namespace of their structs on purpose: the type inside Tag makes
// halvane::client an associated namespace, so an unqualified call from elsewhere can find them by
// argument-dependent lookup.
constexpr auto jsonFields(Tag<RegisterRequest>) {
  using R = RegisterRequest;
  // The order in the tuple is the order of the JSON members, independent of the order in the
  // struct. The entries differ in type with the member they point to, hence a tuple and not an
  // array.
  return std::tuple{
      field("hostname", &R::Hostname),          field("os_type", &R::OSType),
      field("os_version", &R::OSVersion),       field("os_architecture", &R::OSArchitecture),
      field("agent_version", &R::AgentVersion), field("metadata", &R::Metadata)};
}

constexpr auto jsonFields(Tag<RegisterResponse>) {
  using R = RegisterResponse;
  return std::tuple{field("agent_id", &R::AgentID), field("token", &R::Token),
                    field("refresh_token", &R::RefreshToken), field("config", &R::Config)};
}

constexpr auto jsonFields(Tag<TokenRenewalRequest>) {
  using R = TokenRenewalRequest;
  return std::tuple{field("agent_id", &R::AgentID), field("refresh_token", &R::RefreshToken)};
}

constexpr auto jsonFields(Tag<TokenRenewalResponse>) {
  return std::tuple{field("token", &TokenRenewalResponse::Token)};
}

constexpr auto jsonFields(Tag<Command>) {
  using R = Command;
  return std::tuple{field("id", &R::ID), field("type", &R::Type), field("params", &R::Params)};
}

constexpr auto jsonFields(Tag<RapidPollingConfig>) {
  using R = RapidPollingConfig;
  return std::tuple{field("enabled", &R::Enabled), field("until", &R::Until)};
}

constexpr auto jsonFields(Tag<CommandsResponse>) {
  using R = CommandsResponse;
  // With nothing to hand out, "commands" is still written, as null or [], while "rapid_polling"
  // disappears altogether.
  return std::tuple{field("commands", &R::Commands),
                    field("rapid_polling", &R::RapidPolling, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<SystemMetrics>) {
  using R = SystemMetrics;
  // Omission applies to the numbers too, so a receiver must be ready for any of these keys to be
  // missing, not just the texts and the metadata.
  constexpr auto e = Omit::whenEmpty;
  return std::tuple{field("cpu_percent", &R::CPUPercent, e),
                    field("memory_percent", &R::MemoryPercent, e),
                    field("memory_used_gb", &R::MemoryUsedGB, e),
                    field("memory_total_gb", &R::MemoryTotalGB, e),
                    field("disk_used_gb", &R::DiskUsedGB, e),
                    field("disk_total_gb", &R::DiskTotalGB, e),
                    field("disk_percent", &R::DiskPercent, e),
                    field("uptime", &R::Uptime, e),
                    field("version", &R::Version, e),
                    field("metadata", &R::Metadata, e)};
}

constexpr auto jsonFields(Tag<UpdateReportItem>) {
  using R = UpdateReportItem;
  // No entry here is omitted: an item without a severity or CVE list still has both keys, as ""
  // and null, so each item has the same set of keys.
  return std::tuple{field("package_type", &R::PackageType),
                    field("package_name", &R::PackageName),
                    field("package_description", &R::PackageDescription),
                    field("current_version", &R::CurrentVersion),
                    field("available_version", &R::AvailableVersion),
                    field("severity", &R::Severity),
                    field("cve_list", &R::CVEList),
                    field("kb_id", &R::KBID),
                    field("repository_source", &R::RepositorySource),
                    field("size_bytes", &R::SizeBytes),
                    field("metadata", &R::Metadata)};
}

constexpr auto jsonFields(Tag<UpdateReport>) {
  using R = UpdateReport;
  return std::tuple{field("command_id", &R::CommandID), field("timestamp", &R::Timestamp),
                    field("updates", &R::Updates)};
}

constexpr auto jsonFields(Tag<LogReport>) {
  using R = LogReport;
  // Empty output and zero are written as well, so a successful entry states "exit_code":0
  // explicitly.
  return std::tuple{field("command_id", &R::CommandID),
                    field("action", &R::Action),
                    field("result", &R::Result),
                    field("stdout", &R::Stdout),
                    field("stderr", &R::Stderr),
                    field("exit_code", &R::ExitCode),
                    field("duration_seconds", &R::DurationSeconds)};
}

constexpr auto jsonFields(Tag<InstallResult>) {
  using R = InstallResult;
  constexpr auto e = Omit::whenEmpty;
  // The two flags, the exit code and the duration are written unconditionally because false and 0
  // are real answers there. An absent list loses its key here, unlike "dependencies" in
  // DependencyReport, which becomes null.
  return std::tuple{field("success", &R::Success),
                    field("error_message", &R::ErrorMessage, e),
                    field("stdout", &R::Stdout, e),
                    field("stderr", &R::Stderr, e),
                    field("exit_code", &R::ExitCode),
                    field("duration_seconds", &R::DurationSeconds),
                    field("action", &R::Action, e),
                    field("packages_installed", &R::PackagesInstalled, e),
                    field("containers_updated", &R::ContainersUpdated, e),
                    field("dependencies", &R::Dependencies, e),
                    field("is_dry_run", &R::IsDryRun)};
}

constexpr auto jsonFields(Tag<DependencyReport>) {
  using R = DependencyReport;
  // Only the dry-run result can vanish. "dependencies" stays even when absent, so a sender that
  // wants [] and not null must set an empty list.
  return std::tuple{field("package_name", &R::PackageName), field("package_type", &R::PackageType),
                    field("dependencies", &R::Dependencies), field("update_id", &R::UpdateID),
                    field("dry_run_result", &R::DryRunResult, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<SystemInfoReport>) {
  using R = SystemInfoReport;
  constexpr auto e = Omit::whenEmpty;
  // "timestamp" is the one key that is present in every report; the rest are left out when empty.
  return std::tuple{
      field("timestamp", &R::Timestamp),         field("cpu_model", &R::CPUModel, e),
      field("cpu_cores", &R::CPUCores, e),       field("cpu_threads", &R::CPUThreads, e),
      field("memory_total", &R::MemoryTotal, e), field("disk_total", &R::DiskTotal, e),
      field("disk_used", &R::DiskUsed, e),       field("ip_address", &R::IPAddress, e),
      field("processes", &R::Processes, e),      field("uptime", &R::Uptime, e),
      field("metadata", &R::Metadata, e)};
}

}  // namespace halvane::client

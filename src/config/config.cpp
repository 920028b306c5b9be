#include "config/config.h"

#include <filesystem>

#include "platform/http/http_url.h"
#include "platform/json/record_file.h"
#include "platform/os/file.h"

namespace halvane::config {
namespace {

constexpr RecordFileTexts kConfigFile{.readFailed = "failed to read config",
                                      .parseFailed = "failed to parse config",
                                      .encodeFailed = "failed to marshal config",
                                      .writeFailed = "failed to write config"};

// The record in the file; none when there is no file.
Result<std::optional<Config>> readIfExists(const std::string& configPath) {
  auto read = loadRecordFile<Config>(configPath, kConfigFile);
  if (read && *read) (*read)->checkInInterval = clampCheckInInterval((*read)->checkInInterval);
  return read;
}

}  // namespace

Result<Config> Config::load(const std::string& configPath) {
  const std::string directory = std::filesystem::path(configPath).parent_path().string();
  if (!directory.empty()) {
    auto made = makeDirectories(directory, 0755);
    if (!made) return failWrapped("failed to create config directory", made.error());
  }
  auto read = readIfExists(configPath);
  if (!read) return std::unexpected(read.error());
  return read->value_or(Config{});
}

Status Config::save(const std::string& configPath) const {
  // The tokens are for root's (or the service user's) eyes alone.
  return saveRecordFile(configPath, *this, kConfigFile, ExistingMode::narrowed);
}

Status Config::checkSavable(const std::string& configPath) {
  return checkTrustedFileReplaceable(configPath, kConfigFile);
}

Status Config::saveChange(const std::string& configPath, Change change) const {
  auto read = readIfExists(configPath);
  if (!read) return std::unexpected(read.error());
  if (!*read) return save(configPath);
  Config merged = std::move(**read);
  if (!sameRegistration(merged, *this)) {
    return fail("failed to write config: {} holds another registration now (agent {} at {})",
                configPath, merged.agentId.toString(), redactedUrl(merged.serverUrl));
  }
  switch (change) {
    case Change::rapidPolling:
      merged.rapidPollingEnabled = rapidPollingEnabled;
      merged.rapidPollingUntil = rapidPollingUntil;
      break;
    case Change::token:
      merged.token = token;
      break;
  }
  return merged.save(configPath);
}

bool sameRegistration(const Config& a, const Config& b) {
  return a.serverUrl == b.serverUrl && a.agentId == b.agentId && a.refreshToken == b.refreshToken;
}

std::optional<Config> otherRegistrationIn(const std::string& configPath, const Config& own,
                                          RegistrationSeen* seen) {
  // Taken before the read: a change in between shows as another version.
  const std::optional<FileVersion> version =
      seen != nullptr ? settledVersionOf(configPath) : std::nullopt;
  if (version && seen->file == version && sameRegistration(seen->registration, own)) {
    return std::nullopt;
  }
  auto read = readIfExists(configPath);
  const bool ownRead = read && *read && sameRegistration(**read, own);
  if (seen != nullptr) {
    seen->file = ownRead ? version : std::nullopt;
    seen->registration = own;
  }
  if (!read || !*read || ownRead) return std::nullopt;
  return std::move(**read);
}

}  // namespace halvane::config

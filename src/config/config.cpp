#include "config/config.h"

#include <filesystem>

#include "platform/file.h"
#include "platform/http_url.h"

namespace halvane::config {
namespace {

// The record in the file; none when there is no file.
Result<std::optional<Config>> readIfExists(const std::string& configPath) {
  auto links = checkFileLocation(configPath, Access::read);
  if (!links) return failWrapped("failed to read config", links.error());
  auto content = readFileIfExists(configPath, *links);
  if (!content) return failWrapped("failed to read config", content.error());
  if (!*content) return std::optional<Config>();
  auto parsed = json::decodeDocument<Config>(**content);
  if (!parsed) return failWrapped("failed to parse config", parsed.error());
  parsed->checkInInterval = clampCheckInInterval(parsed->checkInInterval);
  return std::optional<Config>(std::move(*parsed));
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
  auto bytes = json::encode(*this, json::Style::indented);
  if (!bytes) return failWrapped("failed to marshal config", bytes.error());
  if (auto trusted = checkFileLocation(configPath, Access::write); !trusted) {
    return failWrapped("failed to write config", trusted.error());
  }
  // The tokens are for root's (or the service user's) eyes alone.
  auto written = writeFileAtomically(configPath, *bytes, 0600, ExistingMode::narrowed);
  if (!written) return failWrapped("failed to write config", written.error());
  return {};
}

Status Config::checkSavable(const std::string& configPath) {
  if (auto trusted = checkFileLocation(configPath, Access::write); !trusted) {
    return failWrapped("failed to write config", trusted.error());
  }
  if (auto writable = checkReplaceable(configPath); !writable) {
    return failWrapped("failed to write config", writable.error());
  }
  return {};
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

/*
 * Loads and saves the agent's record as one JSON file; a failure at any step comes back under a
 * prefix that tells the stage. Loading makes the directory, checks the location, reads, decodes
 * and then clamps. Saving encodes before it looks at the path, so a record that cannot be encoded
 * leaves the file alone.
 */
#include "config/config.h"

#include <filesystem>

#include "platform/file.h"

namespace halvane::config {

Result<Config> Config::load(const std::string& configPath) {
  const std::string directory = std::filesystem::path(configPath).parent_path().string();
  // A bare name such as config.json has an empty parent path, so there is no directory to make.
  if (!directory.empty()) {
    auto made = makeDirectories(directory, 0755);
    if (!made) return failWrapped("failed to create config directory", made.error());
  }
  auto links = checkFileLocation(configPath, Access::read);
  if (!links) return failWrapped("failed to read config", links.error());
  auto content = readFileIfExists(configPath, *links);
  if (!content) return failWrapped("failed to read config", content.error());
  // Absence is the inner empty value, not an error; an empty file has content and goes on to fail
  // in the parser.
  if (!*content) return Config{};
  auto parsed = json::decodeDocument<Config>(**content);
  if (!parsed) return failWrapped("failed to parse config", parsed.error());
  parsed->checkInInterval = clampCheckInInterval(parsed->checkInInterval);
  return parsed;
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

}  // namespace halvane::config

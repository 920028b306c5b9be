#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"
#include "platform/os/file.h"

namespace halvane::config {

// The longest check-in interval kept: a week. Far from the limits of the
// sleeps' arithmetic, so the interval plus the jitter is always exact.
inline constexpr int64_t kMaxCheckInInterval = int64_t{7} * 24 * 3600;

// The interval held within plus or minus kMaxCheckInInterval; 0 and every
// value within the range stay as they are.
constexpr int64_t clampCheckInInterval(int64_t seconds) {
  return seconds > kMaxCheckInInterval    ? kMaxCheckInInterval
         : seconds < -kMaxCheckInInterval ? -kMaxCheckInInterval
                                          : seconds;
}

// The agent's identity with the server and its polling settings, kept in one
// JSON file and written back whole after every change.
struct Config {
  std::string serverUrl;
  Uuid agentId;
  std::string token;
  std::string refreshToken;
  int64_t checkInInterval = 0;  // seconds between check-ins in normal mode
  bool rapidPollingEnabled = false;
  Timestamp rapidPollingUntil;  // zero when no rapid-polling period is set

  // Reads the file, creating its directory (0755) first. A missing file gives
  // the zero record; a check-in interval beyond a week reads as a week
  // (clampCheckInInterval). As root, a file where others could change it is not read
  // (checkFileLocation). Errors: "failed to create config directory: ...",
  // "failed to read config: ...", "failed to parse config: ...".
  static Result<Config> load(const std::string& configPath);

  // Writes the whole record. The old file is replaced only once the new one
  // is complete on disk, never written through a symbolic link; a new file
  // gets mode 0600, an existing one keeps its owner and its mode without any
  // bits beyond 0600, so the tokens are never readable by others. As root,
  // nothing is written where others could change the file
  // (checkFileLocation). Errors: "failed to marshal config: ...", "failed to
  // write config: ...".
  Status save(const std::string& configPath) const;

  // Whether save() could write the file now (see checkReplaceable), so that
  // a caller finds out before it does what must not be lost. Errors as
  // save() gives them: "failed to write config: ...".
  static Status checkSavable(const std::string& configPath);

  // What the running agent changes on its own; the rest of the record
  // belongs to registration.
  enum class Change { rapidPolling, token };

  // Writes back one change of the running agent without undoing anyone
  // else's: the file is read again, and only the members of `change` are
  // taken from this record. A missing file gets the whole record. Refused,
  // without writing, when the file holds another registration
  // (sameRegistration). Errors: those of load() (without making the
  // directory) and save(), and "failed to write config: PATH holds another
  // registration now (agent ID at SERVER)".
  Status saveChange(const std::string& configPath, Change change) const;

  // True when the agent has an identifier and an access token.
  bool isRegistered() const { return !agentId.isNil() && !token.empty(); }
};

// Whether two records hold the same registration: server, agent identifier
// and refresh token (a new registration brings a new one; renewal keeps it).
bool sameRegistration(const Config& a, const Config& b);

// What otherRegistrationIn last read: the version of a file found to hold
// a registration, and that registration.
struct RegistrationSeen {
  std::optional<FileVersion> file;
  Config registration;
};

// The record in the file at `configPath` when it holds a registration other
// than `own`'s; none when it holds `own`'s, when there is no file, or when it
// cannot be read (the next save says why). With `seen`, a file that was read
// and found to hold `own`'s registration is not read again until it changes.
std::optional<Config> otherRegistrationIn(const std::string& configPath, const Config& own,
                                          RegistrationSeen* seen = nullptr);

constexpr auto jsonFields(json::Tag<Config>) {
  using json::field;
  return std::tuple{field("server_url", &Config::serverUrl),
                    field("agent_id", &Config::agentId),
                    field("token", &Config::token),
                    field("refresh_token", &Config::refreshToken),
                    field("check_in_interval", &Config::checkInInterval),
                    field("rapid_polling_enabled", &Config::rapidPollingEnabled),
                    field("rapid_polling_until", &Config::rapidPollingUntil)};
}

}  // namespace halvane::config

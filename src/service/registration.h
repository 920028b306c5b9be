#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/client.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/json/json.h"
#include "service/constants.h"
#include "service/inventory_source.h"

namespace halvane::service {

// Registers the host with the server at `serverUrl` and, on success, stores
// the server URL, identifier, both tokens and the check-in interval in `cfg`
// and saves it to `configPath`; rapid-polling settings are kept. An inventory
// that fails is logged and replaced by a minimal one. Before the server
// hears of it, registration makes sure that the identity can be kept: that
// the file can be written, and that no service loop runs on it (the lock at
// `lockPath`, held until the end; one that cannot be made is logged and
// passed over). Errors: the save's ("failed to write config: ...", before
// or after the request), "the service is running: stop it first (systemctl
// stop halvane-agent), then register", the registration request's error
// (nothing is changed then).
Status registerAgent(config::Config& cfg, const std::string& serverUrl,
                     const std::string& configPath = kConfigPath,
                     const std::string& lockPath = kLoopLockPath,
                     const Clock& clock = systemClock(),
                     const InventorySource& inventory = system::getSystemInfo);

// The registration metadata of an inventory; "installation_time" is `now`.
std::map<std::string, std::string> registrationMetadata(const system::SystemInfo& info,
                                                        const Timestamp& now);

// The check-in interval of a registration answer's `config`: its
// "check_in_interval" when that is a JSON number, without the fraction and
// held within a week either way (config::clampCheckInInterval); 300
// otherwise.
int64_t checkInIntervalFrom(const std::optional<json::Object>& serverConfig);

// What renewTokenIfNeeded did.
struct TokenRenewal {
  enum class Outcome {
    notAttempted,  // the error was no refused access token: keep the client
    renewed,       // `client` carries the new access token: use it from now on
    failed,        // renewal was needed and failed: `error` says why
  };
  Outcome outcome = Outcome::notAttempted;
  std::optional<client::Client> client;
  std::optional<Error> error;
  // What the server answered to the renewal request, when one was sent: for
  // the caller to pace its next attempt by.
  std::optional<client::ServerAnswer> answer;
};

// After a failed check-in: when `checkInError` is the server's refusal with
// status 401 (whatever its text says), obtains a new access token with
// cfg.refreshToken from cfg.serverUrl, stores it in `cfg` and saves it to
// `configPath` (a failed save is logged and passed over). The identifier, refresh token and server
// URL never change. Failures: "refresh token missing - please re-register agent"; "refresh token
// renewal failed: <cause> - please re-register agent" when the server refused the refresh token
// (401, 403); "refresh token renewal failed: <cause>" when it was down, shedding load or answered
// otherwise, which a later attempt may get past.
TokenRenewal renewTokenIfNeeded(config::Config& cfg, const std::optional<Error>& checkInError,
                                const std::string& configPath = kConfigPath);

}  // namespace halvane::service

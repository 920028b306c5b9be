#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/http.h"
#include "scanner/docker_engine_config.h"
#include "scanner/docker_records.h"

namespace halvane::scanner {

// The newest Engine API version this client speaks.
inline constexpr std::string_view kEngineApiVersion = "1.41";
// The bound of one Engine request: generous, as a busy Engine may answer
// slowly, yet one that hangs must not stall the agent for ever.
inline constexpr std::chrono::seconds kEngineTimeout{60};

// A client of the Docker Engine API, for the few operations the scanner
// needs. Unless a version is pinned, the first request pings the Engine and
// from then on speaks the Engine's API version when that is older than ours.
// A version (pinned or the Engine's) that is not digits, a dot and digits is
// never put in a path: requests then go to the unversioned paths.
// Errors: "error during connect to HOST: " and the transport's error, or "Error
// response from daemon: " and the Engine's message. Used by one thread at a
// time.
class DockerEngineClient {
 public:
  // Makes no connection.
  explicit DockerEngineClient(DockerEngineConfig config);
  // A client configured the way the docker tool is (engineConfigFromEnvironment).
  static Result<DockerEngineClient> fromEnvironment();

  // GET /_ping; succeeds on status 200.
  Status ping();
  // Every container, stopped ones too (GET /containers/json?all=1).
  Result<std::vector<ContainerSummary>> listContainers();
  // The image a reference or ID names (GET /images/NAME/json).
  Result<ImageInspect> inspectImage(std::string_view reference);

  // The API version requests use at present; empty: the unversioned paths.
  const std::string& clientVersion() const { return version_; }
  const DockerEngineConfig& config() const { return config_; }

 private:
  Result<HttpResponse> get(const std::string& path);
  Result<HttpResponse> getVersioned(const std::string& path);
  void negotiate(const HttpResponse& ping);

  DockerEngineConfig config_;
  HttpClient http_;
  std::string version_;
  bool negotiated_;
};

// -1, 0 or 1 as version a ("1.24") is older, the same or newer than b;
// missing or non-numeric parts count as 0.
int compareApiVersions(std::string_view a, std::string_view b);

}  // namespace halvane::scanner

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/os/log.h"
#include "scanner/docker_engine.h"
#include "scanner/docker_update_item.h"
#include "scanner/registry_client.h"

namespace halvane::scanner {

// What the host knows of an image's identity.
struct LocalDigests {
  // The digests of the manifests the image was pulled by from the
  // repository being checked (from RepoDigests), in the Engine's order.
  std::vector<std::string> repoDigests;
  // The image ID.
  std::string imageId;
};

// Finds containers whose image has a newer version in its registry: one
// item per distinct image reference, describing the first container listed
// with it. Pulls nothing and changes nothing.
class DockerScanner {
 public:
  DockerScanner(DockerEngineClient client, std::unique_ptr<RegistryClient> registryClient);
  // A scanner whose Engine client is configured from the environment the way
  // the docker tool is, with a registry client for the public registries.
  // Makes no connection. Fails when the environment names no usable Engine.
  static Result<DockerScanner> fromEnvironment();

  // True when "docker" is on the search path and the Engine answers a ping.
  bool isAvailable();

  // The pending image updates. References pinned by digest and image IDs
  // are passed over, as are images the Engine cannot inspect; a registry
  // failure gives no item and a warning to `warnings` ("Warning: Failed to
  // check registry for NAME:TAG: CAUSE", the registry's texts as they came).
  // Error: "failed to list containers: " and the cause.
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& warnings);

  // Compares the local image of `imageName` (a name without tag) with what
  // the registry gives for the tag: up to date when one of the local digests
  // is the tag's digest or, for an index, the digest of this platform's
  // entry or its config. A registry failure is handed to `warnings` as
  // scan() does and reported as no update.
  UpdateCheck checkForUpdate(std::string_view imageName, std::string_view tag,
                             const LocalDigests& local, const log::Sink& warnings);

  RegistryClient& registryClient() { return *registryClient_; }

 private:
  DockerEngineClient client_;
  std::unique_ptr<RegistryClient> registryClient_;
};

}  // namespace halvane::scanner

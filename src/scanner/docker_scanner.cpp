#include "scanner/docker_scanner.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "packages/image_reference.h"
#include "platform/base/quote.h"
#include "platform/os/process.h"
#include "platform/os/terminal.h"
#include "scanner/registry_records.h"

namespace halvane::scanner {

DockerScanner::DockerScanner(DockerEngineClient client,
                             std::unique_ptr<RegistryClient> registryClient)
    : client_(std::move(client)), registryClient_(std::move(registryClient)) {}

Result<DockerScanner> DockerScanner::fromEnvironment() {
  auto client = DockerEngineClient::fromEnvironment();
  if (!client) return std::unexpected(client.error());
  return DockerScanner(std::move(*client), std::make_unique<RegistryClient>());
}

bool DockerScanner::isAvailable() {
  return onPath("docker") && client_.ping().has_value();
}

Result<std::vector<model::UpdateReportItem>> DockerScanner::scan(const log::Sink& warnings) {
  auto containers = client_.listContainers();
  if (!containers) return failWrapped("failed to list containers", containers.error());

  std::vector<model::UpdateReportItem> items;
  std::set<std::string> seen;
  for (const ContainerSummary& container : *containers) {
    // Marked at once: a failure below is not retried with another container.
    if (!seen.insert(container.image).second) continue;
    const packages::ImageReference reference = packages::parseImageReference(container.image);
    // A digest or an ID names content that cannot change.
    if (!reference.digest.empty() || packages::isImageId(container.image)) continue;
    auto image = client_.inspectImage(container.image);
    if (!image) continue;
    if (packages::isImageIdPrefix(container.image, image->id)) continue;

    const std::string tag = reference.tag.empty() ? "latest" : reference.tag;
    LocalDigests local{
        .repoDigests =
            packages::digestsForRepository(image->repoDigests.value_or(std::vector<std::string>{}),
                                           registryClient_->parseImageName(reference.name),
                                           registryClient_->endpoints().dockerHubRegistry),
        .imageId = image->id,
    };
    UpdateCheck check = checkForUpdate(reference.name, tag, local, warnings);
    if (check.updateAvailable)
      items.push_back(makeUpdateItem(container, *image, reference.name, check));
  }
  return items;
}

UpdateCheck DockerScanner::checkForUpdate(std::string_view imageName, std::string_view tag,
                                          const LocalDigests& local, const log::Sink& warnings) {
  auto warn = [&](const Error& error) {
    log::tell(warnings, log::Severity::warning,
              fmt::format("Warning: Failed to check registry for {}:{}: {}", imageName, tag,
                          error.message));
    return UpdateCheck{};
  };
  // Digests name content, so a local digest equal to any digest the
  // registry gives for the tag means the host has what the tag names now.
  auto isLocal = [&](const std::string& digest) {
    return !digest.empty() &&
           (digest == local.imageId ||
            std::ranges::find(local.repoDigests, digest) != local.repoDigests.end());
  };

  auto remote = registryClient_->lookUp(imageName, tag, Detail::digest);
  if (!remote) return warn(remote.error());
  bool upToDate = isLocal(remote->digest);
  if (!upToDate) {
    // Without a repository digest only the image ID is left, which is a
    // config digest. An index may list the manifest the host pulled (the
    // containerd image store records that one).
    std::optional<Detail> more;
    if (local.repoDigests.empty()) {
      more = Detail::platformConfig;
    } else if (remote->mediaType.empty() || isIndexMediaType(remote->mediaType)) {
      more = Detail::platformManifest;
    }
    if (more) {
      remote = registryClient_->lookUp(imageName, tag, *more);
      if (!remote) return warn(remote.error());
      upToDate = isLocal(remote->digest) || isLocal(remote->platformDigest) ||
                 isLocal(remote->platformConfigDigest);
    }
  }
  const bool byId = local.repoDigests.empty() || remote->isConfigDigest;
  return UpdateCheck{.updateAvailable = !upToDate,
                     .remoteDigest = remote->digest,
                     .localDigest = byId ? local.imageId : local.repoDigests.front()};
}

}  // namespace halvane::scanner

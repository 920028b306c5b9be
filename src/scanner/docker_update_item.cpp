/*
 * Turns the outcome of a registry check into the item that is reported, with shortened digests for
 * display and the full ones in the metadata.
 */
#include "scanner/docker_update_item.h"

#include <vector>

#include "packages/package_types.h"
#include "platform/base/text.h"

namespace halvane::scanner {

namespace {

constexpr std::size_t kShortLength = 12;

// A text shorter than 12 characters is returned whole. The algorithm counts, so "sha256:1111..."
// becomes "sha256:11111".
std::string first12(std::string_view text) {
  return std::string(text.substr(0, kShortLength));
}

}  // namespace

std::string shortDigest(std::string_view digest) {
  if (digest.size() > 7) {
    std::size_t colon = digest.find(':');
    // For a sha256 digest the colon is at 6 and the size 71, so 71 - 6 - 1 = 64 digits follow,
    // enough for 12.
    if (colon != std::string_view::npos && digest.size() - colon - 1 >= kShortLength) {
      return std::string(digest.substr(colon + 1, kShortLength));
    }
  }
  return "unknown";
}

// Does not look at check.updateAvailable, so the caller decides whether an item is due.
model::UpdateReportItem makeUpdateItem(const ContainerSummary& container, const ImageInspect& image,
                                       std::string_view baseName, const UpdateCheck& check) {
  // Without names the description is just "Container: ".
  const std::vector<std::string> names = container.names.value_or(std::vector<std::string>{});
  model::UpdateReportItem item;
  item.packageType = packages::kDockerImage;
  item.packageName = container.image;
  item.packageDescription = "Container: " + text::join(names, ", ");
  item.currentVersion = first12(check.localDigest);
  item.availableVersion = shortDigest(check.remoteDigest);
  item.severity = "moderate";
  item.repositorySource = baseName;
  item.metadata = json::Object{
      {"container_id", first12(container.id)},  {"container_names", names},
      {"container_state", container.state},     {"image_created", image.created},
      {"local_full_digest", check.localDigest}, {"remote_digest", check.remoteDigest},
  };
  return item;
}

}  // namespace halvane::scanner

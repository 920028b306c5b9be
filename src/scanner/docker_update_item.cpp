#include "scanner/docker_update_item.h"

#include <vector>

#include "platform/text.h"

namespace halvane::scanner {

namespace {

constexpr std::size_t kShortLength = 12;

std::string first12(std::string_view text) {
  return std::string(text.substr(0, kShortLength));
}

}  // namespace

std::string shortDigest(std::string_view digest) {
  if (digest.size() > 7) {
    std::size_t colon = digest.find(':');
    if (colon != std::string_view::npos && digest.size() - colon - 1 >= kShortLength) {
      return std::string(digest.substr(colon + 1, kShortLength));
    }
  }
  return "unknown";
}

client::UpdateReportItem makeUpdateItem(const ContainerSummary& container,
                                        const ImageInspect& image, std::string_view baseName,
                                        const UpdateCheck& check) {
  const std::vector<std::string> names = container.Names.value_or(std::vector<std::string>{});
  client::UpdateReportItem item;
  item.PackageType = "docker_image";
  item.PackageName = container.Image;
  item.PackageDescription = "Container: " + text::join(names, ", ");
  item.CurrentVersion = first12(check.localDigest);
  item.AvailableVersion = shortDigest(check.remoteDigest);
  item.Severity = "moderate";
  item.RepositorySource = baseName;
  item.Metadata = json::Object{
      {"container_id", first12(container.Id)},  {"container_names", names},
      {"container_state", container.State},     {"image_created", image.Created},
      {"local_full_digest", check.localDigest}, {"remote_digest", check.remoteDigest},
  };
  return item;
}

}  // namespace halvane::scanner

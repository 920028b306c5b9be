#pragma once

#include <string>
#include <string_view>

#include "model/records.h"
#include "scanner/docker_records.h"

namespace halvane::scanner {

// The outcome of comparing a local image with its registry.
struct UpdateCheck {
  bool updateAvailable = false;
  // The digest the registry gives for the tag now; empty after a failure.
  std::string remoteDigest;
  // The local digest it was compared with: the image's repository digest,
  // or its ID when it has none (or the registry gave a config digest).
  std::string localDigest;
};

// The item reporting that a container's image has a newer version.
model::UpdateReportItem makeUpdateItem(const ContainerSummary& container, const ImageInspect& image,
                                       std::string_view baseName, const UpdateCheck& check);

// The 12 hexadecimal digits after the algorithm of a digest ("sha256:..."),
// or "unknown" when it is 7 characters or shorter, has no ":" or fewer than
// 12 characters after it.
std::string shortDigest(std::string_view digest);

}  // namespace halvane::scanner

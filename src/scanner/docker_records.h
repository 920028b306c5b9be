#pragma once

// The parts of the Docker Engine's answers that the scanner relies on.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json.h"

namespace halvane::scanner {

// One entry of the container list.
struct ContainerSummary {
  std::string Id;
  std::optional<std::vector<std::string>> Names;
  // The reference the container was created from.
  std::string Image;
  std::string State;
};

constexpr auto jsonFields(json::Tag<ContainerSummary>) {
  return std::tuple{json::field("Id", &ContainerSummary::Id),
                    json::field("Names", &ContainerSummary::Names),
                    json::field("Image", &ContainerSummary::Image),
                    json::field("State", &ContainerSummary::State)};
}

// An image's details.
struct ImageInspect {
  // "sha256:" and the digest of the image's config.
  std::string Id;
  std::string Created;
  // "repository@digest" of each manifest the image was pulled by.
  std::optional<std::vector<std::string>> RepoDigests;
};

constexpr auto jsonFields(json::Tag<ImageInspect>) {
  return std::tuple{json::field("Id", &ImageInspect::Id),
                    json::field("Created", &ImageInspect::Created),
                    json::field("RepoDigests", &ImageInspect::RepoDigests)};
}

}  // namespace halvane::scanner

#pragma once

// The parts of the Docker Engine's answers that the scanner relies on.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/json/json.h"

namespace halvane::scanner {

// One entry of the container list.
struct ContainerSummary {
  std::string id;
  std::optional<std::vector<std::string>> names;
  // The reference the container was created from.
  std::string image;
  std::string state;
};

constexpr auto jsonFields(json::Tag<ContainerSummary>) {
  return std::tuple{json::field("Id", &ContainerSummary::id),
                    json::field("Names", &ContainerSummary::names),
                    json::field("Image", &ContainerSummary::image),
                    json::field("State", &ContainerSummary::state)};
}

// An image's details.
struct ImageInspect {
  // "sha256:" and the digest of the image's config.
  std::string id;
  std::string created;
  // "repository@digest" of each manifest the image was pulled by.
  std::optional<std::vector<std::string>> repoDigests;
};

constexpr auto jsonFields(json::Tag<ImageInspect>) {
  return std::tuple{json::field("Id", &ImageInspect::id),
                    json::field("Created", &ImageInspect::created),
                    json::field("RepoDigests", &ImageInspect::repoDigests)};
}

}  // namespace halvane::scanner

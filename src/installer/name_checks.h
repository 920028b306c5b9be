#pragma once

// The refusals every installer applies to the names it is given, before any
// command runs.

#include <optional>
#include <string>
#include <vector>

#include "installer/installer.h"

namespace halvane::installer {

// What the names stand for, which decides the wording of a refusal.
enum class NameKind { package, image };

// A failed result carrying `errorMessage`, with `error` as the error.
Outcome refusal(std::string error, std::string errorMessage);

// Refuses an empty list: "no packages specified" / "No packages specified for
// installation" (images: "no images specified" / "No images specified for
// installation"). Nothing when the list has names.
std::optional<Outcome> refuseEmptyList(const std::vector<std::string>& names, NameKind kind);

// Refuses the first name that begins with "-", which a tool would read as an
// option: "invalid package name: NAME" / "Invalid package name: NAME" (images:
// "invalid image name: ..."). Nothing when every name is acceptable.
std::optional<Outcome> refuseOptionLikeNames(const std::vector<std::string>& names, NameKind kind);

// Both refusals, in that order.
std::optional<Outcome> refuseNames(const std::vector<std::string>& names, NameKind kind);

}  // namespace halvane::installer

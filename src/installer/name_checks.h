#pragma once

// The refusals every installer applies to the names it is given, before any
// command runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer.h"
#include "packages/package_names.h"

namespace halvane::installer {

// What the names stand for, which decides the wording of a refusal.
enum class NameKind { package, image };

// The names one installer accepts, and how its refusals call them.
struct NameRule {
  NameKind kind;
  bool (*accepts)(std::string_view name);
};

inline constexpr NameRule kAptNames{NameKind::package, &packages::isAptPackageName};
inline constexpr NameRule kRpmNames{NameKind::package, &packages::isRpmPackageName};
inline constexpr NameRule kDockerNames{NameKind::image, &packages::isDockerImageName};

// A failed result carrying `errorMessage`, with `error` as the error.
Outcome refusal(std::string error, std::string errorMessage);

// Refuses an empty list: "no packages specified" / "No packages specified for
// installation" (images: "no images specified" / "No images specified for
// installation"). Nothing when the list has names.
std::optional<Outcome> refuseEmptyList(const std::vector<std::string>& names, NameKind kind);

// Refuses the whole list at its first name that the rule does not accept
// (one that begins with "-" among them, which a tool would read as an
// option): "invalid package name: NAME" / "Invalid package name: NAME"
// (images: "invalid image name: ..."). Nothing when every name is acceptable.
std::optional<Outcome> refuseInvalidNames(const std::vector<std::string>& names,
                                          const NameRule& rule);

// Both refusals, in that order.
std::optional<Outcome> refuseNames(const std::vector<std::string>& names, const NameRule& rule);

// Refuses the whole list at its first spec that is no package's own name:
// "invalid package name: SPEC (REASON)" / "Invalid package name: SPEC
// (REASON)"; when dnf could not be asked: "could not resolve the package
// names: CAUSE" / "FAILURE-PREFIX: could not resolve the package names:
// CAUSE". Nothing when every spec is a name.
std::optional<Outcome> refuseDnfSpecs(const std::vector<std::string>& specs,
                                      std::string_view failurePrefix);

}  // namespace halvane::installer

/*
 * Turns bad package or image names into a finished Outcome before an installer runs its tool. Each
 * check returns nothing when the names may pass, and otherwise a refusal that the caller can
 * return as it is.
 */
#include "installer/name_checks.h"

#include <utility>

#include <fmt/format.h>

#include "packages/dnf_names.h"

namespace halvane::installer {

// Fills both halves of the Outcome, the short error and the result's message; the result's other
// fields keep their defaults.
Outcome refusal(std::string error, std::string errorMessage) {
  InstallResult result;
  result.errorMessage = std::move(errorMessage);
  return Outcome{.result = std::move(result), .error = Error{std::move(error)}};
}

std::optional<Outcome> refuseEmptyList(const std::vector<std::string>& names, NameKind kind) {
  if (!names.empty()) return std::nullopt;
  if (kind == NameKind::image) {
    return refusal("no images specified", "No images specified for installation");
  }
  return refusal("no packages specified", "No packages specified for installation");
}

std::optional<Outcome> refuseInvalidNames(const std::vector<std::string>& names,
                                          const NameRule& rule) {
  const char* noun = rule.kind == NameKind::image ? "image" : "package";
  for (const std::string& name : names) {
    if (!rule.accepts(name)) {
      // The first rejected name ends the check, so later ones go unreported.
      return refusal(fmt::format("invalid {} name: {}", noun, name),
                     fmt::format("Invalid {} name: {}", noun, name));
    }
  }
  return std::nullopt;
}

std::optional<Outcome> refuseNames(const std::vector<std::string>& names, const NameRule& rule) {
  // The empty list needs its own check, because the loop over names would find nothing to reject
  // in it and let it pass.
  if (auto refused = refuseEmptyList(names, rule.kind)) return refused;
  return refuseInvalidNames(names, rule);
}

std::optional<Outcome> refuseDnfSpecs(const std::vector<std::string>& specs,
                                      std::string_view failurePrefix) {
  // All specs are resolved in one call, and each is then judged against that shared answer. If
  // resolving fails, the whole list is refused, with the prefix in the result's message only.
  const Result<std::vector<packages::ResolvedPackage>> resolved = packages::resolveDnfSpecs(specs);
  if (!resolved) {
    const Error error = wrap("could not resolve the package names", resolved.error());
    return refusal(error.message, fmt::format("{}: {}", failurePrefix, error.message));
  }
  for (const std::string& spec : specs) {
    if (const auto why = packages::whyNotAPackageName(spec, *resolved)) {
      return refusal(fmt::format("invalid package name: {} ({})", spec, *why),
                     fmt::format("Invalid package name: {} ({})", spec, *why));
    }
  }
  return std::nullopt;
}

}  // namespace halvane::installer

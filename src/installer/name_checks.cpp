/*
 * Builds the failed outcomes that turn down a list of names before a tool is run. The checks
 * return nothing to let a list pass and a complete outcome to refuse it, so a caller needs no
 * further work on a refusal.
 */
#include "installer/name_checks.h"

#include <utility>

#include <fmt/format.h>

namespace halvane::installer {

Outcome refusal(std::string error, std::string errorMessage) {
  // Only the message is set. That the result counts as failed rests on `success` being false by
  // default.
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
      return refusal(fmt::format("invalid {} name: {}", noun, name),
                     fmt::format("Invalid {} name: {}", noun, name));
    }
  }
  return std::nullopt;
}

std::optional<Outcome> refuseNames(const std::vector<std::string>& names, const NameRule& rule) {
  // This check cannot be left to the next one, whose loop finds nothing wrong with an empty list.
  if (auto refused = refuseEmptyList(names, rule.kind)) return refused;
  return refuseInvalidNames(names, rule);
}

}  // namespace halvane::installer

/*
 * Decides whether a name has a plain form by matching it whole, so that one stray character
 * rejects it.
 */
#include "packages/package_names.h"

#include <re2/re2.h>

#include "packages/image_reference.h"

namespace halvane::packages {
namespace {

const RE2& aptName() {
  // The last class before the architecture leaves out "-", so "qux-" fails; with the first it
  // demands two characters.
  static const RE2 re("[a-z0-9][a-z0-9+.-]*[a-z0-9+.](?::[a-z0-9]+(?:-[a-z0-9]+)*)?");
  return re;
}

const RE2& rpmName() {
  static const RE2 re("[A-Za-z0-9_][A-Za-z0-9._+-]*");
  return re;
}

}  // namespace

bool isAptPackageName(std::string_view name) {
  return RE2::FullMatch(name, aptName());
}

bool isRpmPackageName(std::string_view name) {
  return RE2::FullMatch(name, rpmName()) && !name.ends_with(".rpm");
}

bool isDockerImageName(std::string_view name) {
  return isImageReference(name);
}

}  // namespace halvane::packages

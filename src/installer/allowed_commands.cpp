#include "installer/allowed_commands.h"

#include <utility>

#include "installer/tool_settings.h"

namespace halvane::installer {
namespace {

using Kind = ArgumentCheck::Kind;

ArgumentCheck requireAnyFlag(std::vector<std::string_view> flags, std::string_view message) {
  return {.kind = Kind::requireAnyFlag, .flags = std::move(flags), .message = message};
}

ArgumentCheck rejectFlags(std::vector<std::string_view> flags, std::string_view message) {
  return {.kind = Kind::rejectFlags, .flags = std::move(flags), .message = message};
}

ArgumentCheck acceptOnAnyFlag(std::vector<std::string_view> flags) {
  return {.kind = Kind::acceptOnAnyFlag, .flags = std::move(flags)};
}

ArgumentCheck requireArgument(std::size_t position, std::string_view message) {
  return {.kind = Kind::requireArgument, .position = position, .message = message};
}

ArgumentCheck requireArgumentIs(std::size_t position, std::string_view value,
                                std::string_view message) {
  return {
      .kind = Kind::requireArgumentIs, .position = position, .value = value, .message = message};
}

ArgumentCheck requireSafeImageName(std::size_t position, std::string_view message) {
  return {.kind = Kind::requireSafeImageName, .position = position, .message = message};
}

ArgumentCheck allowOnlySetting(std::vector<std::string_view> flags,
                               std::vector<std::string_view> values, std::string_view message) {
  return {.kind = Kind::allowOnlySetting,
          .flags = std::move(flags),
          .values = std::move(values),
          .message = message};
}

ArgumentCheck allowOnlyArgument(std::vector<std::string_view> flags, std::string_view value,
                                std::string_view message) {
  return {.kind = Kind::allowOnlyArgument,
          .flags = std::move(flags),
          .value = value,
          .message = message};
}

ArgumentCheck rejectPrefixes(std::vector<std::string_view> flags, std::string_view message) {
  return {.kind = Kind::rejectPrefixes, .flags = std::move(flags), .message = message};
}

// dnf's parser takes abbreviations of long options.
ArgumentCheck abbreviable(ArgumentCheck check) {
  check.abbreviations = true;
  return check;
}

constexpr std::string_view kDangerousFlag = "dangerous flag not allowed: {}";

// apt-get's ways of setting configuration (-o NAME=VALUE, a configuration
// file) could switch off its checks or run hooks. The installer passes two
// settings: names are never patterns (else "ba." would select bar, baz and
// every other match), and how long to wait for dpkg's lock.
ArgumentCheck aptSettingsOnly() {
  return allowOnlySetting({kAptOption, "--option", "-c", "--config-file"},
                          {kAptPatternOnly, kAptLockTimeout}, "apt-get option not allowed: {}");
}

// apt-get removes what an install conflicts with unless told --no-remove, and
// a later --remove undoes that; --auto-remove removes what is no longer needed.
ArgumentCheck aptNoRemoval() {
  return rejectPrefixes({"--remove", "--auto-remove", "--autoremove"}, kDangerousFlag);
}

// The same for dnf: its settings (--setopt, a configuration file) could turn
// off signature checks; the installer only asks it not to wait for its lock.
ArgumentCheck dnfExitOnLockOnly() {
  return abbreviable(allowOnlyArgument({"--setopt", "-c", "--config"}, kDnfExitOnLock,
                                       "dnf option not allowed: {}"));
}

// dnf erases installed packages that conflict with an install only when told so.
ArgumentCheck dnfNoErasing() {
  return abbreviable(rejectFlags({"--allowerasing"}, kDangerousFlag));
}

}  // namespace

const std::map<std::string_view, std::vector<std::string_view>> kAllowedCommands = {
    {"apt-get", {"update", "install", "upgrade"}},
    {"dnf", {"refresh", "makecache", "install", "upgrade"}},
    {"docker", {"pull", "image", "manifest"}},
};

const std::vector<ToolRule> kToolRules = {
    {"apt-get",
     "install",
     {requireAnyFlag({"-y", "--yes"}, "apt-get install must include -y or --yes flag"),
      rejectFlags({"--allow-unauthenticated", "--allow-insecure-repositories"}, kDangerousFlag),
      aptNoRemoval(), aptSettingsOnly()}},
    {"apt-get",
     "upgrade",
     {requireAnyFlag({"-y", "--yes"}, "apt-get upgrade must include -y or --yes flag"),
      aptNoRemoval(), aptSettingsOnly()}},
    {"apt-get", "update", {aptSettingsOnly()}},

    // A simulation (--assumeno or --downloadonly) changes nothing, so it needs no -y.
    {"dnf",
     "install",
     {dnfNoErasing(), dnfExitOnLockOnly(), acceptOnAnyFlag({"--assumeno", "--downloadonly"}),
      requireAnyFlag({"-y"}, "dnf install must include -y flag")}},
    {"dnf",
     "refresh",
     {requireAnyFlag({"-y"}, "dnf refresh must include -y flag"), dnfNoErasing(),
      dnfExitOnLockOnly()}},
    {"dnf",
     "upgrade",
     {dnfNoErasing(), dnfExitOnLockOnly(), acceptOnAnyFlag({"--assumeno"}),
      requireAnyFlag({"-y"}, "dnf upgrade must include -y flag")}},
    {"dnf", "makecache", {dnfNoErasing(), dnfExitOnLockOnly()}},

    {"docker",
     "pull",
     {requireArgument(1, "docker pull requires an image name"),
      requireSafeImageName(1, "invalid docker image name: {}")}},
    {"docker",
     "image",
     {requireArgument(1, "docker image requires a subcommand"),
      requireArgumentIs(1, "inspect", "docker image subcommand not allowed: {}"),
      requireArgument(2, "docker image inspect requires an image name"),
      requireSafeImageName(2, "invalid docker image name: {}")}},
    {"docker",
     "manifest",
     {requireArgument(1, "docker manifest requires a subcommand"),
      requireArgumentIs(1, "inspect", "docker manifest subcommand not allowed: {}"),
      requireArgument(2, "docker manifest inspect requires an image name"),
      requireSafeImageName(2, "invalid docker image name: {}")}},
};

}  // namespace halvane::installer

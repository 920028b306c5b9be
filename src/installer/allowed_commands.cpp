#include "installer/allowed_commands.h"

#include <utility>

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

ArgumentCheck allowOnlySetting(std::vector<std::string_view> flags, std::string_view value,
                               std::string_view message) {
  return {.kind = Kind::allowOnlySetting,
          .flags = std::move(flags),
          .value = value,
          .message = message};
}

ArgumentCheck allowOnlyArgument(std::vector<std::string_view> flags, std::string_view value,
                                std::string_view message) {
  return {.kind = Kind::allowOnlyArgument,
          .flags = std::move(flags),
          .value = value,
          .message = message};
}

constexpr std::string_view kDangerousFlag = "dangerous flag not allowed: {}";

// apt-get's ways of setting configuration (-o NAME=VALUE, a configuration
// file) could switch off its checks or run hooks; the one setting the
// installer passes is how long to wait for dpkg's lock.
ArgumentCheck aptLockTimeoutOnly() {
  return allowOnlySetting({"-o", "--option", "-c", "--config-file"},
                          "DPkg::Lock::Timeout=", "apt-get option not allowed: {}");
}

// The same for dnf: its settings (--setopt, a configuration file) could turn
// off signature checks; the installer only asks it not to wait for its lock.
ArgumentCheck dnfExitOnLockOnly() {
  return allowOnlyArgument({"--setopt", "-c", "--config"}, "--setopt=exit_on_lock=True",
                           "dnf option not allowed: {}");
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
      aptLockTimeoutOnly()}},
    {"apt-get",
     "upgrade",
     {requireAnyFlag({"-y", "--yes"}, "apt-get upgrade must include -y or --yes flag"),
      aptLockTimeoutOnly()}},
    {"apt-get", "update", {aptLockTimeoutOnly()}},

    // A dry run (--assumeno or --downloadonly) changes nothing, so it needs no -y.
    {"dnf",
     "install",
     {dnfExitOnLockOnly(), acceptOnAnyFlag({"--assumeno", "--downloadonly"}),
      requireAnyFlag({"-y"}, "dnf install must include -y flag")}},
    {"dnf",
     "refresh",
     {requireAnyFlag({"-y"}, "dnf refresh must include -y flag"), dnfExitOnLockOnly()}},
    {"dnf",
     "upgrade",
     {requireAnyFlag({"-y"}, "dnf upgrade must include -y flag"), dnfExitOnLockOnly()}},
    {"dnf", "makecache", {dnfExitOnLockOnly()}},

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

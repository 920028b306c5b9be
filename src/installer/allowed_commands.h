#pragma once

// What the secure command executor lets through, as data: the allowed
// subcommands of each package tool, and the rules each subcommand's arguments
// must follow.

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

namespace halvane::installer {

// Base command -> the first arguments that may follow it.
extern const std::map<std::string_view, std::vector<std::string_view>> kAllowedCommands;

// One test of a command's arguments. A flag is present when some argument,
// the subcommand included, equals it exactly. In `message`, "{}" stands for
// the offending text.
struct ArgumentCheck {
  enum class Kind {
    requireAnyFlag,        // fails with `message` unless one of `flags` is present
    rejectFlags,           // `flags` tried in their order: the first present fails
    acceptOnAnyFlag,       // one of `flags` present: accepted, later checks skipped
    requireArgument,       // fails with `message` unless args[position] exists
    requireArgumentIs,     // args[position] must equal `value`
    requireSafeImageName,  // args[position], when present, must be an image reference
                           // (no "..", no leading "-", no blanks or controls)
    // Each of `flags` (options that take a value, separate or joined) may
    // appear only as the flag alone followed by one of `values`: a value
    // that ends in "=" stands for itself and a decimal number, any other for
    // itself alone. Any other use fails with `message` and the offending text.
    allowOnlySetting,
    // Every argument that begins with one of `flags` must be exactly
    // `value`; any other fails with `message` and that argument.
    allowOnlyArgument,
    // The first argument that begins with one of `flags` ("--remove",
    // "--remove=1") fails with `message` and that argument.
    rejectPrefixes
  };
  Kind kind = Kind::requireAnyFlag;
  std::vector<std::string_view> flags;
  std::size_t position = 0;
  std::string_view value;
  std::vector<std::string_view> values;
  std::string_view message;
  // The tool takes any unambiguous start of a long option for the option
  // (dnf: "--allowe" is "--allowerasing"): rejectFlags and allowOnlyArgument
  // also catch such an abbreviation of a long flag ("--" and at least one
  // more of its characters, with or without "=VALUE").
  bool abbreviations = false;
};

// The checks of one tool's subcommand, applied in order. A subcommand without
// a rule needs nothing further.
struct ToolRule {
  std::string_view base;
  std::string_view subcommand;
  std::vector<ArgumentCheck> checks;
};

extern const std::vector<ToolRule> kToolRules;

}  // namespace halvane::installer

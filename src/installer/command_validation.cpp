/*
 * Decides whether a package-tool command may run, by looking at its arguments only. The command
 * and its first argument must be on the allow list; then the rules for that pair are applied, each
 * a list of checks held as data and interpreted here one after the other. A check refuses with an
 * error, passes on to the next one, or accepts the command at once, so the order of checks within
 * a rule matters.
 */
#include "installer/command_validation.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "installer/allowed_commands.h"
#include "packages/image_reference.h"

namespace halvane::installer {
namespace {

bool present(const std::vector<std::string>& args, std::string_view flag) {
  return std::ranges::find(args, flag) != args.end();
}

// Whether `arg` is a start of the long option `flag` that a parser taking
// abbreviations reads as it: "--" and at least one more character, with or
// without "=VALUE" ("--allowe", "--seto=x" for "--setopt").
bool abbreviates(std::string_view arg, std::string_view flag) {
  // Short flags have no abbreviations.
  if (!flag.starts_with("--")) return false;
  // Without "=" the search gives npos and the whole argument is taken. The length test below keeps
  // a bare "--" from counting as the start of every long option.
  const std::string_view option = arg.substr(0, arg.find('='));
  return option.size() > 2 && option.starts_with("--") && flag.starts_with(option);
}

// The first argument that is `flag` (or, with `abbreviations`, abbreviates it).
const std::string* findFlag(const std::vector<std::string>& args, std::string_view flag,
                            bool abbreviations) {
  for (const std::string& arg : args) {
    // The pointer leads into `args`, so that a message can quote the argument as it was written.
    if (arg == flag || (abbreviations && abbreviates(arg, flag))) return &arg;
  }
  return nullptr;
}

// The message comes from the rule table at run time, hence fmt::runtime; its placeholder, if it
// has one, receives the offending argument.
std::unexpected<Error> failWith(std::string_view message, std::string_view offending = {}) {
  return fail(fmt::format(fmt::runtime(message), offending));
}

// Refusal is not a verdict but the error of the Result around it.
enum class Verdict { next, accepted };

bool isDecimal(std::string_view text) {
  // Empty text is no number, so a setting that stops after "NAME=" is not allowed.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `setting` is one of the allowed `values` ("NAME=" and a decimal
// number, or a whole "NAME=VALUE").
bool allowedSetting(std::string_view setting, const std::vector<std::string_view>& values) {
  return std::ranges::any_of(values, [&](std::string_view value) {
    // A value that ends in "=" is a prefix: "X=" admits "X=30" but neither "X=" nor "X=3s". Other
    // values must match whole.
    if (!value.ends_with('=')) return setting == value;
    return setting.starts_with(value) && isDecimal(setting.substr(value.size()));
  });
}

// The first use of one of the check's flags other than "FLAG ALLOWED-SETTING".
std::optional<std::string> forbiddenSetting(const ArgumentCheck& check,
                                            const std::vector<std::string>& args) {
  // The index is not moved past an accepted setting, so the setting is itself examined as a
  // possible flag in the next round.
  for (size_t i = 0; i < args.size(); ++i) {
    for (std::string_view flag : check.flags) {
      if (!std::string_view(args[i]).starts_with(flag)) continue;
      if (args[i] != flag) return args[i];  // joined: "-oName=value", "--option=..."
      // A flag at the very end has no setting to judge and is refused.
      if (i + 1 == args.size()) return args[i];
      if (!allowedSetting(args[i + 1], check.values)) return args[i] + " " + args[i + 1];
    }
  }
  return std::nullopt;
}

// The kind decides which fields of the check are read; the others are ignored.
Result<Verdict> apply(const ArgumentCheck& check, const std::vector<std::string>& args) {
  using Kind = ArgumentCheck::Kind;
  switch (check.kind) {
    case Kind::requireAnyFlag:
      for (std::string_view flag : check.flags) {
        if (present(args, flag)) return Verdict::next;
      }
      return failWith(check.message);
    case Kind::rejectFlags:
      for (std::string_view flag : check.flags) {
        if (const std::string* found = findFlag(args, flag, check.abbreviations)) {
          return failWith(check.message, *found);
        }
      }
      return Verdict::next;
    case Kind::rejectPrefixes:
      for (const std::string& arg : args) {
        for (std::string_view flag : check.flags) {
          if (std::string_view(arg).starts_with(flag)) return failWith(check.message, arg);
        }
      }
      return Verdict::next;
    case Kind::acceptOnAnyFlag:
      for (std::string_view flag : check.flags) {
        if (present(args, flag)) return Verdict::accepted;
      }
      return Verdict::next;
    case Kind::requireArgument:
      // Positions count from the subcommand at 0, so position 1 needs at least two arguments.
      if (args.size() <= check.position) return failWith(check.message);
      return Verdict::next;
    case Kind::requireArgumentIs:
      // A missing argument passes here, as it does for the image name below; only requireArgument
      // insists on its presence.
      if (args.size() > check.position && args[check.position] != check.value) {
        return failWith(check.message, args[check.position]);
      }
      return Verdict::next;
    case Kind::requireSafeImageName: {
      if (args.size() <= check.position) return Verdict::next;
      const std::string& name = args[check.position];
      if (!packages::isImageReference(name)) return failWith(check.message, name);
      return Verdict::next;
    }
    case Kind::allowOnlyArgument:
      for (const std::string& arg : args) {
        for (std::string_view flag : check.flags) {
          const bool uses = std::string_view(arg).starts_with(flag) ||
                            (check.abbreviations && abbreviates(arg, flag));
          // Any use of the flag, joined or abbreviated, must be exactly the one permitted text.
          if (uses && arg != check.value) return failWith(check.message, arg);
        }
      }
      return Verdict::next;
    case Kind::allowOnlySetting:
      if (const auto forbidden = forbiddenSetting(check, args)) {
        return failWith(check.message, *forbidden);
      }
      return Verdict::next;
  }
  return Verdict::next;
}

Status validateTool(std::string_view base, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  for (const ToolRule& rule : kToolRules) {
    // More than one rule may match the same subcommand; all of them are applied in table order.
    if (rule.base != base || rule.subcommand != args.front()) continue;
    for (const ArgumentCheck& check : rule.checks) {
      Result<Verdict> verdict = apply(check, args);
      if (!verdict) return std::unexpected(verdict.error());
      // Ends the whole validation, skipping the checks and rules that remain.
      if (*verdict == Verdict::accepted) return {};
    }
  }
  return {};
}

}  // namespace

Status validateCommand(std::string_view baseCmd, const std::vector<std::string>& args) {
  // Must come first, because `args.front()` below is undefined for an empty list.
  if (args.empty()) return fail("no arguments provided for command: {}", baseCmd);
  const auto allowed = kAllowedCommands.find(baseCmd);
  if (allowed == kAllowedCommands.end()) return fail("command not allowed: {}", baseCmd);
  // Only the first argument is looked up, so an option placed before the subcommand is taken for
  // the subcommand itself.
  if (std::ranges::find(allowed->second, args.front()) == allowed->second.end()) {
    return fail("command not allowed: {} {}", baseCmd, args.front());
  }
  return validateTool(baseCmd, args);
}

}  // namespace halvane::installer

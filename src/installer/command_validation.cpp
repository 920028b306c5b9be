/*
 * Decides whether a command may run, first against the list of allowed commands and their first
 * arguments, then against a table of rules for each tool. A rule applies to one subcommand and
 * holds checks that run in table order; the first that fails gives the error, and one kind can
 * pass the command early, which skips whatever follows. The per-tool entry points use the table
 * alone, so they do not ask whether the subcommand is allowed.
 */
#include "installer/command_validation.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "installer/allowed_commands.h"
#include "scanner/image_reference.h"

namespace halvane::installer {
namespace {

bool present(const std::vector<std::string>& args, std::string_view flag) {
  return std::ranges::find(args, flag) != args.end();
}

// The message comes from the rule table at run time, hence fmt::runtime; one without a placeholder
// leaves the offending argument out.
std::unexpected<Error> failWith(std::string_view message, std::string_view offending = {}) {
  return fail(fmt::format(fmt::runtime(message), offending));
}

enum class Verdict { next, accepted };

bool isDecimal(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The first use of one of the check's flags other than "FLAG VALUE<digits>".
std::optional<std::string> forbiddenSetting(const ArgumentCheck& check,
                                            const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    for (std::string_view flag : check.flags) {
      if (!std::string_view(args[i]).starts_with(flag)) continue;
      if (args[i] != flag) return args[i];  // joined: "-oName=value", "--option=..."
      // The flag is the last argument, so there is no setting after it to read.
      if (i + 1 == args.size()) return args[i];
      const std::string_view setting = args[i + 1];
      // The prefix test comes first and makes substr valid. isDecimal refuses an empty rest, so
      // with the value "DPkg::Lock::Timeout=" the setting "DPkg::Lock::Timeout=300" passes and a
      // bare "DPkg::Lock::Timeout=" does not.
      if (!setting.starts_with(check.value) || !isDecimal(setting.substr(check.value.size()))) {
        return args[i] + " " + args[i + 1];
      }
    }
  }
  return std::nullopt;
}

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
        if (present(args, flag)) return failWith(check.message, flag);
      }
      return Verdict::next;
    case Kind::acceptOnAnyFlag:
      for (std::string_view flag : check.flags) {
        if (present(args, flag)) return Verdict::accepted;
      }
      return Verdict::next;
    case Kind::requireArgument:
      if (args.size() <= check.position) return failWith(check.message);
      return Verdict::next;
    case Kind::requireArgumentIs:
      // A missing argument passes here; a requireArgument check has to stand before this one to
      // catch it.
      if (args.size() > check.position && args[check.position] != check.value) {
        return failWith(check.message, args[check.position]);
      }
      return Verdict::next;
    case Kind::requireSafeImageName: {
      if (args.size() <= check.position) return Verdict::next;
      const std::string& name = args[check.position];
      if (!scanner::isImageReference(name)) return failWith(check.message, name);
      return Verdict::next;
    }
    case Kind::allowOnlyArgument:
      for (const std::string& arg : args) {
        for (std::string_view flag : check.flags) {
          // The whole argument must equal the one allowed value, so a flag whose value comes as a
          // separate word is refused too.
          if (std::string_view(arg).starts_with(flag) && arg != check.value)
            return failWith(check.message, arg);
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
  // Goes on after a match, so several rows can serve one subcommand.
  for (const ToolRule& rule : kToolRules) {
    if (rule.base != base || rule.subcommand != args.front()) continue;
    for (const ArgumentCheck& check : rule.checks) {
      Result<Verdict> verdict = apply(check, args);
      if (!verdict) return std::unexpected(verdict.error());
      // Ends all later checks and rows, so a check that must hold for a dry run too has to stand
      // before the accepting one.
      if (*verdict == Verdict::accepted) return {};
    }
  }
  return {};
}

}  // namespace

Status validateCommand(std::string_view baseCmd, const std::vector<std::string>& args) {
  // Has to come first, because args.front() is read below.
  if (args.empty()) return fail("no arguments provided for command: {}", baseCmd);
  const auto allowed = kAllowedCommands.find(baseCmd);
  if (allowed == kAllowedCommands.end()) return fail("command not allowed: {}", baseCmd);
  if (std::ranges::find(allowed->second, args.front()) == allowed->second.end()) {
    return fail("command not allowed: {} {}", baseCmd, args.front());
  }
  return validateTool(baseCmd, args);
}

Status validateAptCommand(const std::vector<std::string>& args) {
  return validateTool("apt-get", args);
}

Status validateDnfCommand(const std::vector<std::string>& args) {
  return validateTool("dnf", args);
}

Status validateDockerCommand(const std::vector<std::string>& args) {
  return validateTool("docker", args);
}

}  // namespace halvane::installer

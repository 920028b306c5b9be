/*
 * Keeps the defined flags in a map and fills in their values from the command line. addSwitch and
 * addText hand out references to the value fields that parse later writes, so callers read the
 * results through those references. parse walks the arguments once and returns at the first error
 * or help request; values stored before that stay stored. usage works from the saved defaults, not
 * from parsed values.
 */
#include "platform/base/flags.h"

#include <fmt/format.h>

#include "platform/base/quote.h"

namespace halvane {

namespace {

// The boolean texts a switch accepts after "=".
bool parseBoolean(std::string_view text, bool& value) {
  static constexpr std::string_view kYes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kNo[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const auto word : kYes) {
    // Assigns and returns in one expression: the result true means the text was recognised, not
    // that the value is true.
    if (text == word) return value = true;
  }
  for (const auto word : kNo) {
    if (text == word) {
      value = false;
      return true;
    }
  }
  // An unknown text leaves value as it was. Matching is exact, so "yes" and an empty text both end
  // here.
  return false;
}

FlagParseOutcome invalid(std::string error) {
  return {FlagParseOutcome::Kind::invalid,
          Error{.message = std::move(error), .kind = ErrorKind::invalidInput}};
}

}  // namespace

FlagSet::FlagSet(std::string programName) : programName_(std::move(programName)) {}

const bool& FlagSet::addSwitch(std::string name, std::string help) {
  Flag& flag = flags_[std::move(name)];
  flag = Flag{};
  flag.isSwitch = true;
  flag.help = std::move(help);
  return flag.switchValue;
}

const std::string& FlagSet::addText(std::string name, std::string defaultValue, std::string help) {
  Flag& flag = flags_[std::move(name)];
  flag = Flag{};
  flag.help = std::move(help);
  // Copied before the next line moves defaultValue away; usage still needs it once parse has
  // replaced textValue.
  flag.defaultText = defaultValue;
  flag.textValue = std::move(defaultValue);
  return flag.textValue;
}

FlagParseOutcome FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == dashes) {  // a lone "--" ends the flags
      ++i;
      break;
    }

    std::string_view name = arg.substr(dashes);
    // At least one character is left here, as a bare "-" or "--" was handled above. "---x" leaves
    // "-x" and "-=x" leaves "=x"; both are refused.
    if (name[0] == '-' || name[0] == '=') return invalid(fmt::format("bad flag syntax: {}", arg));
    std::string_view value;
    const size_t equals = name.find('=');
    const bool hasValue = equals != std::string_view::npos;
    if (hasValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const auto found = flags_.find(name);
    if (found == flags_.end()) {
      // Checked after the lookup has failed, so a defined help flag wins. "-help=1" counts as
      // well, since its value is already split off.
      if (name == "h" || name == "help") return {FlagParseOutcome::Kind::helpRequested, {}};
      return invalid(fmt::format("flag provided but not defined: -{}", name));
    }
    Flag& flag = found->second;
    if (flag.isSwitch) {
      if (!hasValue) {
        flag.switchValue = true;
      } else if (!parseBoolean(value, flag.switchValue)) {
        return invalid(
            fmt::format("invalid boolean value {} for -{}: parse error", quoted(value), name));
      }
    } else if (hasValue) {
      flag.textValue = value;
    } else if (i + 1 < args.size()) {
      // The increment consumes the value, and the loop's own increment then moves past it, so
      // "-server -scan" does not set scan.
      flag.textValue = args[++i];
    } else {
      return invalid(fmt::format("flag needs an argument: -{}", name));
    }
  }
  FlagParseOutcome outcome;
  // i is the first unread argument, or args.size() when all were read, which leaves rest empty.
  outcome.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return outcome;
}

std::string FlagSet::usage() const {
  std::string text = fmt::format("Usage of {}:\n", programName_);
  for (const auto& [name, flag] : flags_) {
    text += fmt::format("  -{}{}\n    \t", name, flag.isSwitch ? "" : " string");
    for (const char c : flag.help) {
      text += c;
      if (c == '\n') text += "    \t";
    }
    if (!flag.isSwitch && !flag.defaultText.empty()) {
      text += fmt::format(" (default {})", quoted(flag.defaultText));
    }
    text += '\n';
  }
  return text;
}

}  // namespace halvane

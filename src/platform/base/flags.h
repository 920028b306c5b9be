#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace halvane {

// What parsing a command line came to.
struct FlagParseOutcome {
  enum class Kind {
    parsed,         // every flag read; `rest` holds the arguments after them
    helpRequested,  // -h, -help, --h or --help, none of them defined
    invalid,        // see error
  };
  Kind kind = Kind::parsed;
  // For invalid: the error line, such as "flag provided but not defined: -x",
  // of kind invalidInput.
  Error error;
  // For parsed: the arguments after the last flag (a lone "--" left out),
  // for the caller to use or refuse.
  std::vector<std::string> rest;
};

// The program's command-line flags. Each flag is given with one or two
// leading dashes. A text flag takes its value after "=" or as the next
// argument, whatever that looks like. A switch is set by its presence or
// explicitly with "=" and a boolean (1, 0, t, f, T, F, true, false, TRUE,
// FALSE, True, False); it never takes the next argument. Parsing stops at the
// first argument that is not a flag (a lone "-" included) or after a lone
// "--". A flag given again replaces the earlier value.
class FlagSet {
 public:
  explicit FlagSet(std::string programName);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a switch, off until parsed; the reference stays valid for the
  // life of the set. Each name is defined once.
  const bool& addSwitch(std::string name, std::string help);

  // Defines a text flag holding `defaultValue` until parsed; the reference
  // stays valid for the life of the set. Each name is defined once.
  const std::string& addText(std::string name, std::string defaultValue, std::string help);

  // Reads the arguments that follow the program name, storing the values of
  // the flags met before parsing stopped and handing back the arguments
  // after them. Errors: "flag provided but not
  // defined: -NAME", `invalid boolean value "V" for -NAME: parse error`,
  // "flag needs an argument: -NAME", "bad flag syntax: ARG".
  FlagParseOutcome parse(const std::vector<std::string>& args);

  // "Usage of PROGRAM:" and every flag by name, each with its help text and
  // its default unless that is empty or off.
  std::string usage() const;

 private:
  struct Flag {
    bool isSwitch = false;
    std::string help;
    std::string defaultText;
    bool switchValue = false;
    std::string textValue;
  };

  std::string programName_;
  std::map<std::string, Flag, std::less<>> flags_;  // map nodes keep the references stable
};

}  // namespace halvane

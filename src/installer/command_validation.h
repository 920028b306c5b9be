#pragma once

// The checks a command must pass before the secure command executor runs it.
// A failed check is an error with the rule's message and nothing more.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace halvane::installer {

// Checks `args` (which do not include `baseCmd`): not empty, an allowed base
// command, an allowed first argument, then the rules of that tool. Errors:
// "no arguments provided for command: B", "command not allowed: B",
// "command not allowed: B FIRST", or the failing tool rule's message.
Status validateCommand(std::string_view baseCmd, const std::vector<std::string>& args);

}  // namespace halvane::installer

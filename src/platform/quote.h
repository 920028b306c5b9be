#pragma once

#include <string>
#include <string_view>

namespace halvane {

// The text in double quotes, as messages show a name or value the user gave:
// quotes and backslashes are escaped with a backslash, control characters as
// \n, \t, \r and the like or \xNN. Other bytes, UTF-8 included, are kept.
std::string quoted(std::string_view text);

}  // namespace halvane

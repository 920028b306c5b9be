#pragma once

#include <string>
#include <string_view>

namespace halvane {

// The text in double quotes, as messages show a name or value the user gave:
// quotes and backslashes are escaped with a backslash, control characters as
// \n, \t, \r and the like or \xNN. Other bytes, UTF-8 included, are kept.
std::string quoted(std::string_view text);

// Whether line feeds of a text survive its escaping: text from outside that
// is meant to span lines (a tool's output) keeps them; everything else is one
// line of a log or a display.
enum class LineFeeds { escape, keep };

// Text from outside made fit for a log line or the terminal: every control
// character (C0, DEL and the C1 controls U+0080 to U+009F) written as \n, \t,
// \r and the like, \xNN or \u00NN, so that it can neither start a new line
// nor send an escape sequence to the terminal. Everything else, backslashes
// and UTF-8 included, stays as it is.
std::string escapeControls(std::string_view text, LineFeeds lineFeeds = LineFeeds::escape);

// A command-line argument as an audit line shows it: as it is when it holds
// only letters, digits and "-_./:=+@%,^~", otherwise quoted() ("" for an
// empty one), so that every argument reads as one and none forges a line.
std::string auditArgument(std::string_view argument);

}  // namespace halvane

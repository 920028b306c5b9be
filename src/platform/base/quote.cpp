/*
 * Makes text fit for messages, logs and the terminal by writing control characters as visible
 * escapes. quoted and escapeControls share appendEscaped for C0 and DEL, so both spell a control
 * byte the same way. auditArgument falls back on quoted for whatever it cannot show bare.
 */
#include "platform/base/quote.h"

#include <algorithm>

#include <fmt/format.h>

namespace halvane {
namespace {

// The short escape of a control character that has one, else nothing.
const char* shortEscape(char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// Takes an unsigned byte because a plain char may be signed: a UTF-8 byte such as 0xc3 would then
// be negative and pass as below 0x20.
bool isC0OrDelete(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

void appendEscaped(std::string& out, char c) {
  if (const char* escape = shortEscape(c)) {
    out += escape;
  } else {
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  }
}

bool isPlainArgumentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_./:=+@%,^~").find(c) != std::string_view::npos;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Escaping both keeps a quote inside the text from reading as the closing one.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (isC0OrDelete(static_cast<unsigned char>(c))) {
      appendEscaped(out, c);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string escapeControls(std::string_view text, LineFeeds lineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (isC0OrDelete(byte) && !(c == '\n' && lineFeeds == LineFeeds::keep)) {
      // A line feed to be kept falls through to the last branch and is copied.
      appendEscaped(out, c);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F in UTF-8; U+009B alone starts an escape sequence.
      out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[i + 1]));
      // Skips the second byte, which the escape already covers.
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string auditArgument(std::string_view argument) {
  // all_of is true for an empty range, so the empty argument needs its own test to come out as "".
  if (!argument.empty() && std::ranges::all_of(argument, isPlainArgumentChar)) {
    return std::string(argument);
  }
  return quoted(argument);
}

}  // namespace halvane

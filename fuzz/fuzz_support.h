#pragma once

// What the fuzz targets share: the input as text, a check that stops the run
// with the broken property, and the JSON round trip of a decoded record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace halvane::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void propertyBroken(const char* property, const char* file, int line,
                                        std::string_view detail) {
  (void)std::fprintf(stderr, "%s:%d: property does not hold: %s\n%.*s\n", file, line, property,
                     static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Stops the run (libFuzzer then keeps the input) when the property is false.
#define FUZZ_CHECK(property, detail)                                                         \
  do {                                                                                       \
    if (!(property)) ::halvane::fuzz::propertyBroken(#property, __FILE__, __LINE__, detail); \
  } while (false)

// Not empty and free of the white space that separates the columns of the
// tools' output (the line patterns' \s: blank, tab, line feed, form feed and
// carriage return; a vertical tab is part of a word there).
inline bool isOneWord(std::string_view s) {
  return !s.empty() && s.find_first_of(" \t\n\f\r") == std::string_view::npos;
}

// The only records that cannot be written again are those holding a number
// beyond double range (1e400 reads as infinity, which JSON cannot carry).
inline bool isUnwritableNumber(const Error& error) {
  return error.message.starts_with("json: unsupported value: ");
}

// The text with every number -0 written as 0. A negative zero in a map of
// arbitrary values is written "-0" but reads back as 0, because the JSON
// library reads "-0" as the integer 0; nothing the agent does depends on the
// sign of a zero.
inline std::string withoutNegativeZeros(const std::string& text) {
  static const std::regex negativeZero(R"((^|[:\[,\s])-(0(?=[,\]}\s]|$)))");
  return std::regex_replace(text, negativeZero, "$1$2");
}

// A record that was read writes out, reads back and writes out the same
// bytes: nothing read is lost or changed by a save and a load.
template <class T>
void checkRoundTrip(const T& record, json::Style style) {
  const auto written = json::encode(record, style);
  if (!written) {
    FUZZ_CHECK(isUnwritableNumber(written.error()), written.error().message);
    return;
  }
  const auto reread = json::decodeDocument<T>(*written);
  FUZZ_CHECK(reread.has_value(), *written + "\n" + reread.error().message);
  const auto rewritten = json::encode(*reread, style);
  FUZZ_CHECK(rewritten.has_value(), *written);
  FUZZ_CHECK(*rewritten == *written || withoutNegativeZeros(*written) == *rewritten,
             *written + "\n" + *rewritten);
}

// Decodes the text both ways the agent does and checks that they agree: a
// whole document that reads also reads as a response body, to the same record.
template <class T>
Result<T> decodeBothWays(std::string_view text) {
  auto body = json::decodeFirstValue<T>(text);
  const auto document = json::decodeDocument<T>(text);
  if (document) {
    FUZZ_CHECK(body.has_value(), body.error().message);
    const auto a = json::encode(*body);
    const auto b = json::encode(*document);
    FUZZ_CHECK(a.has_value() == b.has_value() && (!a || *a == *b), std::string(text));
  }
  return body;
}

}  // namespace halvane::fuzz

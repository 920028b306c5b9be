/*
 * Turns sizes, ages and metadata values into short text by plain arithmetic and a switch on the
 * JSON kind. The functions keep no state; formatTimeSince reads the clock it is given and leaves
 * the wording to formatElapsed, and formatValue calls itself for list items.
 */
#include "display/format.h"

#include <chrono>

#include <fmt/format.h>

namespace halvane::display {

std::string truncateString(std::string_view s, size_t maxLen) {
  if (s.size() <= maxLen) return std::string(s);
  // Below 3 there is no room for the dots, so nothing is kept and the result is "...", longer than
  // maxLen.
  const size_t keep = maxLen >= 3 ? maxLen - 3 : 0;
  return std::string(s.substr(0, keep)) + "...";
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return fmt::format("{} B", bytes);
  int64_t divisor = kUnit;
  int exponent = 0;
  // The largest int64_t stops at exponent 5 with divisor 2^60, so neither the divisor nor the
  // index into "KMGTPE" overruns. For 1048575 the first quotient is 1023, so the unit stays K.
  for (int64_t quotient = bytes / kUnit; quotient >= kUnit; quotient /= kUnit) {
    divisor *= kUnit;
    ++exponent;
  }
  // fmt rounds the exact binary value, so exact halves go to the even digit.
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(divisor),
                     "KMGTPE"[exponent]);
}

std::string formatElapsed(Duration d) {
  using namespace std::chrono;
  // Negative durations all end here: -2h gives "-7200 seconds".
  if (d < minutes(1)) return fmt::format("{} seconds", duration_cast<seconds>(d).count());
  if (d < hours(1)) return fmt::format("{} minutes", duration_cast<minutes>(d).count());
  const auto wholeHours = duration_cast<hours>(d).count();
  if (d < hours(24)) return fmt::format("{} hours", wholeHours);
  return fmt::format("{} days", wholeHours / 24);
}

std::string formatTimeSince(const Timestamp& t, const Clock& clock) {
  return formatElapsed(clock.now().since(t)) + " ago";
}

std::string formatValue(const json::Value& value) {
  using Kind = json::Value::value_t;
  switch (value.type()) {
    case Kind::string:
      return value.get_ref<const std::string&>();
    case Kind::boolean:
      return value.get<bool>() ? "true" : "false";
    case Kind::number_integer:
      return fmt::format("{}", value.get<int64_t>());
    // Kept apart from the signed case because values above the int64_t maximum need uint64_t.
    case Kind::number_unsigned:
      return fmt::format("{}", value.get<uint64_t>());
    case Kind::number_float: {
      const double d = value.get<double>();
      return json::formatNumber(d).value_or(fmt::format("{}", d));
    }
    case Kind::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += formatValue(value[i]);
      }
      return out + "]";
    }
    case Kind::object: {
      // Falls back to dump() when encode reports an error.
      auto text = json::encode(value);
      return text ? *text : value.dump();
    }
    default:
      return "null";
  }
}

}  // namespace halvane::display

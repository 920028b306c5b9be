#include "platform/http/retry_after.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/base/text.h"

namespace halvane {
namespace {

// Beyond any wait worth honouring, and far from overflowing a Duration.
constexpr int64_t kMaxSeconds = int64_t{1} << 32;

std::optional<std::chrono::seconds> seconds(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    value = std::min(kMaxSeconds, value * 10 + (c - '0'));
  }
  return std::chrono::seconds(value);
}

}  // namespace

std::optional<std::chrono::seconds> retryAfter(const HttpHeaders& headers, const Timestamp& now) {
  if (!headers.contains("Retry-After")) return std::nullopt;
  const std::string value(text::trimSpace(headers.value("Retry-After")));
  if (auto delay = seconds(value)) return delay;
  const Result<Timestamp> date = parseHttpDate(value);
  if (!date) return std::nullopt;
  const Result<Timestamp> served = parseHttpDate(text::trimSpace(headers.value("Date")));
  const Duration wait = date->since(served ? *served : now);
  if (wait <= Duration::zero()) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(
      std::min<Duration>(wait, std::chrono::seconds(kMaxSeconds)));
}

}  // namespace halvane

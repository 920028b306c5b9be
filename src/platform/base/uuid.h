#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace halvane {

// A 128-bit identifier. The all-zero value (the default) means "no identifier".
class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts the canonical 36-character form, the same inside braces, the same
  // after "urn:uuid:" (prefix in either case), or 32 hexadecimal digits; hex
  // digits in either case. Anything else is an error.
  static Result<Uuid> parse(std::string_view text);

  // A random (version 4) identifier from the operating system's secure source.
  static Result<Uuid> random();

  // Canonical lower-case text, 8-4-4-4-12.
  std::string toString() const;

  bool isNil() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace halvane

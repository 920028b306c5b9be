#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace halvane::devserver {

// A fresh secret: 32 bytes from the operating system's secure random source,
// as 64 lower-case hexadecimal digits. Fails when the source fails.
Result<std::string> randomToken();

// Whether two secrets are equal and not empty, taking the same time wherever
// they differ, so that answers do not leak how much of a guessed token was
// right.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace halvane::devserver

#pragma once

#include <chrono>
#include <optional>

#include "platform/base/time.h"
#include "platform/http/http_headers.h"

namespace halvane {

// The wait an answer's "Retry-After" field asks for: a number of seconds, or
// an HTTP date counted from the answer's own "Date" (the server's clock, so
// that a host whose clock is off still waits as long as asked) or, without a
// usable one, from `now`; a date already past asks for no wait. Nothing when
// the field is missing or malformed. Absurdly large values saturate, for the
// caller to cap.
std::optional<std::chrono::seconds> retryAfter(const HttpHeaders& headers, const Timestamp& now);

}  // namespace halvane

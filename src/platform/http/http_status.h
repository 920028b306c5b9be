#pragma once

#include <string_view>

namespace halvane {

// The standard reason phrase of an HTTP status code ("Not Found" for 404);
// empty for a code without one.
std::string_view httpReasonPhrase(int status);

}  // namespace halvane

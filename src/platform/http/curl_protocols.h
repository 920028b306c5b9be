#pragma once

// Which protocols a transfer may use: HTTP and HTTPS only, whatever URL the
// server or a registry hands over.

#include "platform/http/curl_library.h"

namespace halvane {

// Restricts the handle to HTTP and HTTPS. libcurl 7.85 and later take the
// names (CURLOPT_PROTOCOLS_STR); the releases before it, such as Ubuntu
// 22.04's 7.81, do not know that option and take the older bit mask.
CURLcode allowHttpOnly(const CurlLibrary& curl, CURL* handle);

}  // namespace halvane

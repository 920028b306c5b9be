// CURLOPT_PROTOCOLS is deprecated since 7.85 but is the only way to say the
// same to an older libcurl.
#define CURL_DISABLE_DEPRECATION 1

#include "platform/http/curl_protocols.h"

namespace halvane {

CURLcode allowHttpOnly(const CurlLibrary& curl, CURL* handle) {
  const CURLcode named = curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (named != CURLE_UNKNOWN_OPTION) return named;
  return curl.easySetopt(handle, CURLOPT_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
}

}  // namespace halvane

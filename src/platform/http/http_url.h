#pragma once

#include <optional>
#include <string>

namespace halvane {

// Scheme, host and port of a URL, lower-cased, the port filled in from the
// scheme when the URL has none.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;

  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// The origin of an absolute URL; nullopt when it cannot be parsed (or
// libcurl, which parses it, cannot be loaded).
std::optional<UrlOrigin> originOf(const std::string& url);

// The URL with the password of its user information, if any, replaced by
// "***", fit for a message. A password holding "/", "?" or "#" leaves an
// authority that does not parse; the user information then runs to the
// URL's last "@", so that no part of the password shows.
std::string redactedUrl(const std::string& url);

}  // namespace halvane

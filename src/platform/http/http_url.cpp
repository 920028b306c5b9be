#include "platform/http/http_url.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/http/curl_library.h"

namespace halvane {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curlLibrary()->urlCleanup(url); }
};

std::optional<std::string> part(const CurlLibrary& curl, CURLU* url, CURLUPart which,
                                unsigned flags) {
  char* text = nullptr;
  if (curl.urlGet(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl.free(text);
  return value;
}

// "host", "host:port" or "[v6]:port" (the port possibly empty), as a URL's
// authority ends.
bool isHostAndPort(std::string_view text) {
  std::size_t portStart = 0;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    portStart = close + 1;
    if (portStart == text.size()) return true;
    if (text[portStart] != ':') return false;
  } else {
    portStart = text.find(':');
    if (portStart == std::string_view::npos) return true;
  }
  const std::string_view port = text.substr(portStart + 1);
  return std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::optional<UrlOrigin> originOf(const std::string& url) {
  const CurlLibrary* curl = curlLibrary();
  if (curl == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl->url());
  if (!parsed || curl->urlSet(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(*curl, parsed.get(), CURLUPART_SCHEME, 0);
  auto host = part(*curl, parsed.get(), CURLUPART_HOST, 0);
  auto port = part(*curl, parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{lowered(*scheme), lowered(*host), *port};
}

std::string redactedUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = std::string_view(url).substr(start, end - start);
  const std::size_t userEnd = authority.rfind('@');
  const std::string_view host =
      userEnd == std::string_view::npos ? authority : authority.substr(userEnd + 1);
  // A "/", "?" or "#" in a password ends the authority early, inside the
  // password: then the user information runs to the URL's last "@".
  std::size_t at = std::string::npos;
  if (!isHostAndPort(host)) {
    at = url.rfind('@');
  } else if (userEnd != std::string_view::npos) {
    at = start + userEnd;
  }
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace halvane

/*
 * Takes URLs apart in two independent ways. originOf has libcurl parse the URL and lower-cases the
 * results, so that origins can be compared with ==; redactedUrl searches the plain string and
 * works without libcurl.
 */
#include "platform/http_url.h"

#include <memory>

#include "platform/curl_library.h"

namespace halvane {

namespace {

struct UrlDeleter {
  // originOf returns before making a handle when the library is missing, so the pointer is not
  // null here.
  void operator()(CURLU* url) const { curlLibrary()->urlCleanup(url); }
};

std::optional<std::string> part(const CurlLibrary& curl, CURLU* url, CURLUPart which,
                                unsigned flags) {
  char* text = nullptr;
  if (curl.urlGet(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  // libcurl allocated the text, so libcurl's own free must release it, after the copy.
  curl.free(text);
  return value;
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
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < start) return url;
  std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace halvane

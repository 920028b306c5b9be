#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/http/http_headers.h"

namespace halvane {

// The largest response body a client accepts unless its options say otherwise.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

// Whether a client follows redirects or hands the 3xx response back.
enum class Redirects { follow, dontFollow };

// Settings fixed for the life of an HttpClient.
struct HttpClientOptions {
  // The overall limit of one send(): connecting, redirects, sending and
  // reading the whole response.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // When set, every request goes over this unix socket; the URL still names
  // the scheme, the Host header and the path ("http://localhost/_ping").
  std::string unixSocketPath{};
  // Trusted certificate authorities: a PEM file and/or a hashed directory.
  // Either one replaces the system's store and SSL_CERT_FILE/SSL_CERT_DIR.
  std::string caFile{};
  std::string caDirectory{};
  // A client certificate and its key (PEM), presented when a server asks.
  std::string clientCertFile{};
  std::string clientKeyFile{};
  Redirects redirects = Redirects::follow;
  // The largest response body accepted. A peer that sends more (or never
  // stops) ends the request with an error instead of taking the host's memory.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  // Asked with the URL before each request is sent and before each redirect
  // is followed; its error ends the request (with the usual `Get "URL": `
  // before its text) and nothing is sent there.
  std::function<Status(const std::string& url)> admit{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, and nothing else but Host, Accept (*/* unless set here)
  // and Content-Length. A field with an empty value is sent empty.
  HttpHeaders headers{};
  // Absent: no body and no Content-Length. Present (even empty): sent with
  // its length, whatever the method; HEAD cannot carry one.
  std::optional<std::string> body{};
};

struct HttpResponse {
  int status = 0;
  // The code and reason phrase as the status line carries them
  // ("401 Unauthorized"); the standard phrase when the line has none.
  std::string statusText;
  // The final response's header fields only, after any redirects.
  HttpHeaders headers;
  std::string body;
};

// An HTTP/1.1 and HTTP/2 client over one libcurl handle, so connections are
// reused from one request to the next. TLS is 1.2 or newer, whatever the
// OpenSSL configuration allows, and always verified, against the
// system's authorities, SSL_CERT_FILE / SSL_CERT_DIR when the environment
// sets them, or the authorities of the options. Proxies come from the usual
// environment variables. Used by one thread at a time.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and returns the final response, whatever its status.
  // Redirects are followed (when the options say so) up to 10: 301, 302 and
  // 303 continue as GET without a body (HEAD stays HEAD), 307 and 308 repeat
  // method and body. Once a redirect leaves the original scheme, host and
  // port, Authorization and Cookie are no longer sent. Refused, ending the
  // request with an error: a redirect from https to anything but https, and
  // a 307 or 308 that would send the request's body to another origin.
  // Errors, for a failed transport (connection, DNS, TLS, time-out, a
  // connection closed early) and for a request that cannot be sent:
  // `Post "http://host/path": ` and the cause, e.g. curl's message, or
  // "response body larger than N bytes" past the options' limit. Header
  // values never appear in an error, nor a password in the URL. The error is
  // of kind timedOut when the time ran out, unreachable when no connection
  // came about (refused, the host or proxy not found).
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvane

#include "platform/http/http.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/curl_library.h"
#include "platform/http/curl_protocols.h"
#include "platform/http/http_status.h"
#include "platform/http/http_url.h"
#include "platform/os/service_manager.h"

namespace halvane {

namespace {

constexpr int kMaxRedirects = 10;

// Only ever given what the loaded library made.
struct EasyDeleter {
  void operator()(CURL* handle) const { curlLibrary()->easyCleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curlLibrary()->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// "Post" for POST: how an error names the operation.
std::string operationName(std::string_view method) {
  std::string name(method);
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  return name;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isTokenChar);
}

// A value with CR, LF or NUL would smuggle another header or request in.
bool isFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The lower-cased scheme of a URL; empty when it has none.
std::string schemeOf(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

// What a failed transfer says to a caller that decides by it: the deadline
// passed, or no connection came about.
ErrorKind transportKind(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::unreachable;
    default:
      return ErrorKind::plain;
  }
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What libcurl's callbacks collect during one transfer.
struct Transfer {
  HttpResponse response;
  std::vector<HttpHeaders::Field> fields;
  std::string reason;
  std::size_t maxBodyBytes = 0;
  bool inHead = false;
  bool outOfMemory = false;
  bool bodyTooLarge = false;
};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The reason phrase of "HTTP/1.1 404 Not Found"; empty when the line has none.
std::string_view reasonOf(std::string_view statusLine) {
  std::size_t code = statusLine.find(' ');
  if (code == std::string_view::npos) return {};
  std::size_t reason = statusLine.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  std::string_view text = statusLine.substr(reason + 1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Every response (interim 1xx ones and redirects too) starts with its status
// line, so the fields kept are those of the last head only; trailers after
// the body are left out.
void takeHeaderLine(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    transfer.fields.clear();
    transfer.reason = reasonOf(line);
    transfer.inHead = true;
    return;
  }
  if (!transfer.inHead) return;
  if (trimmed(line).empty()) {
    transfer.inHead = false;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !transfer.fields.empty()) {
    // An obsolete folded line continues the previous field's value.
    transfer.fields.back().value += ' ';
    transfer.fields.back().value += trimmed(line);
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  transfer.fields.push_back(
      {std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
}

// No exception may cross back into libcurl: a failed allocation aborts the transfer.
extern "C" std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    takeHeaderLine(*transfer, std::string_view(data, size * count));
    return size * count;
  } catch (const std::exception&) {
    transfer->outOfMemory = true;
    return 0;
  }
}

extern "C" std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (size * count > transfer->maxBodyBytes - transfer->response.body.size()) {
    transfer->bodyTooLarge = true;
    return 0;
  }
  try {
    transfer->response.body.append(data, size * count);
    return size * count;
  } catch (const std::exception&) {
    transfer->outOfMemory = true;
    return 0;
  }
}

// A transfer is bounded by its time-out: waiting on it is no hang, so the
// service manager's watchdog is fed meanwhile.
extern "C" int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  feedWatchdog();
  return 0;
}

std::string statusText(long status, std::string_view reason) {
  if (!reason.empty()) return fmt::format("{} {}", status, reason);
  std::string_view phrase = httpReasonPhrase(static_cast<int>(status));
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

// Sets options until one fails; the first failure is kept.
class OptionSetter {
 public:
  OptionSetter(const CurlLibrary& curl, CURL* handle) : curl_(curl), handle_(handle) {}

  template <class T>
  void operator()(CURLoption option, T value) {
    if (result_ == CURLE_OK) result_ = curl_.easySetopt(handle_, option, value);
  }

  // The outcome of a setting made by other means.
  void apply(CURLcode outcome) {
    if (result_ == CURLE_OK) result_ = outcome;
  }

  CURLcode result() const { return result_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

// One request on the way: the first, or one a redirect asked for.
struct Hop {
  std::string method;
  std::string url;
  HttpHeaders headers;
  const std::string* body = nullptr;
};

struct HopOutcome {
  HttpResponse response;
  std::string redirectUrl;
};

Result<HeaderList> headerList(const CurlLibrary& curl, const Hop& hop) {
  HeaderList list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl.slistAppend(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  bool ok = true;
  for (const auto& field : hop.headers) {
    // "Name;" is libcurl's way to send a field with an empty value.
    ok = ok && append(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
  }
  // A lone name with a colon removes a field libcurl would add by itself.
  if (hop.body != nullptr && !hop.headers.contains("Content-Type"))
    ok = ok && append("Content-Type:");
  if (!hop.headers.contains("Expect")) ok = ok && append("Expect:");
  if (!ok) return fail("out of memory");
  return list;
}

// The next hop after a redirect, the way browsers and Go's client do it.
void redirect(Hop& hop, long status, std::string location) {
  hop.url = std::move(location);
  if (status == 307 || status == 308) return;
  if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
  hop.body = nullptr;
  for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding"}) {
    hop.headers.remove(name);
  }
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  // Made with the first request, so that a client that never sends does not
  // load libcurl.
  std::unique_ptr<CURL, EasyDeleter> handle;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  explicit Impl(HttpClientOptions opts) : options(std::move(opts)) {}

  Result<HttpResponse> send(const HttpRequest& request);
  Result<HopOutcome> perform(const Hop& hop, std::chrono::milliseconds remaining);
  void setTrust(OptionSetter& set) const;
};

void HttpClient::Impl::setTrust(OptionSetter& set) const {
  if (!options.caFile.empty() || !options.caDirectory.empty()) {
    set(CURLOPT_CAINFO, options.caFile.empty() ? nullptr : options.caFile.c_str());
    set(CURLOPT_CAPATH, options.caDirectory.empty() ? nullptr : options.caDirectory.c_str());
  } else {
    // OpenSSL's own variables, which libcurl does not read; each replaces
    // only its own half of the default store, as in OpenSSL.
    std::string file = environment("SSL_CERT_FILE");
    std::string dir = environment("SSL_CERT_DIR");
    if (!file.empty()) set(CURLOPT_CAINFO, file.c_str());
    if (!dir.empty()) set(CURLOPT_CAPATH, dir.c_str());
  }
  if (!options.clientCertFile.empty()) set(CURLOPT_SSLCERT, options.clientCertFile.c_str());
  if (!options.clientKeyFile.empty()) set(CURLOPT_SSLKEY, options.clientKeyFile.c_str());
}

Result<HopOutcome> HttpClient::Impl::perform(const Hop& hop, std::chrono::milliseconds remaining) {
  const CurlLibrary& lib = *curlLibrary();
  CURL* curl = handle.get();
  // Reset keeps the connection pool, DNS and TLS session caches.
  lib.easyReset(curl);
  errorBuffer[0] = '\0';

  auto headers = headerList(lib, hop);
  if (!headers) return std::unexpected(headers.error());

  Transfer transfer;
  transfer.maxBodyBytes = options.maxBodyBytes;
  OptionSetter set(lib, curl);
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_URL, hop.url.c_str());
  set.apply(allowHttpOnly(lib, curl));
  // Whatever the OpenSSL configuration allows, nothing older than TLS 1.2.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, onProgress);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_HTTPHEADER, headers->get());
  // libcurl uses no proxy for a unix socket.
  if (!options.unixSocketPath.empty())
    set(CURLOPT_UNIX_SOCKET_PATH, options.unixSocketPath.c_str());
  setTrust(set);

  if (hop.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hop.body != nullptr) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    set(CURLOPT_POSTFIELDS, hop.body->data());
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (set.result() != CURLE_OK) {
    return fail("cannot set up the request: {}", lib.easyStrerror(set.result()));
  }

  CURLcode result = lib.easyPerform(curl);
  if (transfer.outOfMemory) return fail("out of memory");
  if (transfer.bodyTooLarge) {
    return fail("response body larger than {} bytes", transfer.maxBodyBytes);
  }
  if (result != CURLE_OK) {
    return fail(transportKind(result),
                errorBuffer[0] != '\0' ? std::string(errorBuffer) : lib.easyStrerror(result));
  }

  long status = 0;
  char* location = nullptr;
  lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  lib.easyGetinfo(curl, CURLINFO_REDIRECT_URL, &location);
  transfer.response.status = static_cast<int>(status);
  transfer.response.statusText = statusText(status, transfer.reason);
  transfer.response.headers = HttpHeaders(std::move(transfer.fields));
  return HopOutcome{std::move(transfer.response), location ? location : ""};
}

Result<HttpResponse> HttpClient::Impl::send(const HttpRequest& request) {
  Hop hop{request.method.empty() ? "GET" : request.method, request.url, request.headers,
          request.body ? &*request.body : nullptr};
  const std::string operation = operationName(hop.method);
  auto failure = [&](const Hop& at, std::string_view cause) {
    return fail("{} \"{}\": {}", operation, redactedUrl(at.url), cause);
  };
  auto failureFrom = [&](const Hop& at, const Error& cause) {
    return failWrapped(fmt::format("{} \"{}\"", operation, redactedUrl(at.url)), cause);
  };

  if (!handle) {
    if (const CurlLibrary* curl = curlLibrary()) handle.reset(curl->easyInit());
  }
  if (!handle) return failure(hop, "libcurl could not be initialised");
  if (!isToken(hop.method)) return failure(hop, "invalid method");
  if (hop.method == "HEAD" && hop.body != nullptr)
    return failure(hop, "a HEAD request has no body");
  for (const auto& field : hop.headers) {
    if (!isToken(field.name)) return failure(hop, "invalid header field name");
    if (!isFieldValue(field.value)) {
      return failure(hop, fmt::format("invalid value for header field \"{}\"", field.name));
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Parsed once a redirect asks: most requests never need it.
  std::optional<std::optional<UrlOrigin>> parsedOrigin;
  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (options.admit) {
      if (auto admitted = options.admit(hop.url); !admitted) {
        return failureFrom(hop, admitted.error());
      }
    }
    auto outcome = perform(hop, remaining);
    if (!outcome) return failureFrom(hop, outcome.error());
    long status = outcome->response.status;
    if (options.redirects == Redirects::dontFollow || !isFollowedRedirect(status) ||
        outcome->redirectUrl.empty()) {
      return std::move(outcome->response);
    }
    if (redirects == kMaxRedirects) return failure(hop, "stopped after 10 redirects");
    if (!parsedOrigin) parsedOrigin = originOf(request.url);
    const std::optional<UrlOrigin>& origin = *parsedOrigin;
    const auto next = originOf(outcome->redirectUrl);
    // What was asked over TLS is never asked again in the clear.
    if (schemeOf(hop.url) == "https" && (!next || next->scheme != "https")) {
      return failure(hop, fmt::format("refused a redirect from https to {}",
                                      redactedUrl(outcome->redirectUrl)));
    }
    // A body may hold secrets (a refresh token) meant for the origin alone.
    if ((status == 307 || status == 308) && hop.body != nullptr && (!origin || next != origin)) {
      return failure(hop, fmt::format("refused a {} redirect that would send the request body to "
                                      "another origin: {}",
                                      status, redactedUrl(outcome->redirectUrl)));
    }
    redirect(hop, status, std::move(outcome->redirectUrl));
    // Credentials left behind stay behind, even should the chain come back.
    if (!origin || next != origin) {
      hop.headers.remove("Authorization");
      hop.headers.remove("Cookie");
    }
  }
}

HttpClient::HttpClient(HttpClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  const std::string operation = operationName(request.method.empty() ? "GET" : request.method);
  if (!impl_)
    return fail("{} \"{}\": the client was moved from", operation, redactedUrl(request.url));
  try {
    return impl_->send(request);
  } catch (const std::exception& e) {
    return fail("{} \"{}\": {}", operation, redactedUrl(request.url), e.what());
  }
}

}  // namespace halvane

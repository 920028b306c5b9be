#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/http.h"

namespace halvane::scanner {

// HTTP clients with the same options, one per request in flight: an
// HttpClient serves one thread at a time, while lookups may come from
// several. Idle clients are kept with their connections for the next
// request. The pool's lock is held only to take or return a client, never
// during a request.
class HttpClientPool {
 public:
  explicit HttpClientPool(HttpClientOptions options);
  HttpClientPool(const HttpClientPool&) = delete;
  HttpClientPool& operator=(const HttpClientPool&) = delete;

  // Sends the request on an idle client (or a new one); as HttpClient::send.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  HttpClientOptions options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpClient>> idle_;
};

}  // namespace halvane::scanner

/*
 * Lends each request a client of its own, taken from the idle ones or newly made, and takes it
 * back afterwards.
 */
#include "scanner/http_client_pool.h"

#include <utility>

namespace halvane::scanner {

namespace {

// More idle clients than this are closed: concurrent lookups are few.
constexpr std::size_t kMaxIdle = 4;

}  // namespace

HttpClientPool::HttpClientPool(HttpClientOptions options) : options_(std::move(options)) {}

Result<HttpResponse> HttpClientPool::send(const HttpRequest& request) {
  std::unique_ptr<HttpClient> client;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      client = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!client) client = std::make_unique<HttpClient>(options_);
  auto response = client->send(request);
  std::lock_guard lock(mutex_);
  // With four clients already idle, the returning one is destroyed when the function ends, and its
  // connections with it.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(client));
  return response;
}

}  // namespace halvane::scanner

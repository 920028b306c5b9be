#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace halvane::scanner {

// The clock that ages cache entries: monotonic, so that setting the host's
// wall clock neither keeps entries forever nor drops them early.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Registry answers by "registry/repository:tag", each kept for the lifetime
// given when it was stored. Lookups share the lock; stores and the removal of
// an expired entry hold it alone. No size limit: an expired entry stays until
// it is looked up again. Safe to use from several threads. `SharedMutex` is
// std::shared_mutex but for tests that watch the locking.
template <class Value, class SharedMutex = std::shared_mutex>
class ManifestCache {
 public:
  explicit ManifestCache(SteadyClock clock = &std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  // The live value for the key, nullopt when there is none. An entry whose
  // expiry is not before now is live; an expired one is removed.
  std::optional<Value> get(const std::string& key) {
    {
      std::shared_lock lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return std::nullopt;
      if (!(it->second.expiresAt < clock_())) return it->second.value;
    }
    // The shared lock cannot be upgraded; between the two, another thread may
    // have stored a fresh value, which must survive.
    std::unique_lock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (!(it->second.expiresAt < clock_())) return it->second.value;
    entries_.erase(it);
    return std::nullopt;
  }

  // Stores the value for the key until now + ttl, replacing any old entry.
  void set(const std::string& key, Value value, std::chrono::steady_clock::duration ttl) {
    std::unique_lock lock(mu_);
    entries_.insert_or_assign(key, Entry{std::move(value), clock_() + ttl});
  }

  // How many entries the map holds, expired ones included.
  std::size_t size() const {
    std::shared_lock lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value;
    std::chrono::steady_clock::time_point expiresAt;
  };

  SteadyClock clock_;
  mutable SharedMutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace halvane::scanner

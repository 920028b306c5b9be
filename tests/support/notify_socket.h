#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace halvane::testing {

// A unix datagram socket standing in for the service manager's
// notification socket (NOTIFY_SOCKET), bound while the instance lives.
class NotifySocket {
 public:
  // A path, or "@name" for an abstract socket. Throws when it cannot bind.
  explicit NotifySocket(std::string address);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& address() const { return address_; }

  // The next datagram, waiting at most `timeout` (0: only what is there).
  std::optional<std::string> next(std::chrono::milliseconds timeout = {}) const;

 private:
  std::string address_;
  int fd_;
};

}  // namespace halvane::testing

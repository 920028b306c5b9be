#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace halvane::testing {

// An HTTP server on 127.0.0.1 that answers every request with a status line,
// `head` and then an endless body, written as fast as the client reads it,
// until the client goes away. For the faults of a broken or hostile peer
// that never stops talking.
class EndlessServer {
 public:
  // `head`: the header lines and the blank line after the status line, e.g.
  // "Content-Length: 100000000000\r\n\r\n{\"commands\":[".
  explicit EndlessServer(std::string head);
  ~EndlessServer();
  EndlessServer(const EndlessServer&) = delete;
  EndlessServer& operator=(const EndlessServer&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;
  // The body bytes written so far, over all connections.
  std::size_t bodyBytesSent() const { return sent_.load(); }

 private:
  void serve();

  std::string head_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace halvane::testing

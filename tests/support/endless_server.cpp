/*
 * Listens on a loopback port and serves one client at a time from a background thread, sending
 * filler until the client leaves. The destructor sets stopping_ and joins; the thread waits in
 * polls of at most 100 ms, so it sees the flag soon.
 */
#include "support/endless_server.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvane::testing {
namespace {

// Waits up to 100 ms for the descriptor; false when it did not become ready.
bool ready(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 100) > 0;
}

}  // namespace

EndlessServer::EndlessServer(std::string head) : head_(std::move(head)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("EndlessServer cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since serve() uses listener_ at once.
  thread_ = std::thread([this] { serve(); });
}

EndlessServer::~EndlessServer() {
  stopping_ = true;
  // Joined before the listener is closed, so the thread cannot poll a descriptor that is gone.
  thread_.join();
  ::close(listener_);
}

std::string EndlessServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// One connection at a time: read the request's head, then write until the
// client closes or the server stops.
void EndlessServer::serve() {
  const std::vector<char> chunk(65536, '0');
  while (!stopping_) {
    if (!ready(listener_, POLLIN)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
      if (!ready(client, POLLIN)) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\n" + head_;
    bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
    while (open && !stopping_) {
      if (!ready(client, POLLOUT)) continue;
      // Writable means only that some room is free. Without MSG_DONTWAIT, sending 64 KiB to a
      // client that stopped reading would block, and the destructor's join with it.
      const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // EAGAIN and EINTR just lead back to the poll; other errors end the connection.
      if (n < 0 && errno != EINTR && errno != EAGAIN) open = false;
      // Only body bytes count; the head is left out.
      if (n > 0) sent_ += static_cast<size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace halvane::testing

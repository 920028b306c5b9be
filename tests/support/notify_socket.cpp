/*
 * Receives datagrams on a unix socket bound in the constructor. next polls for one with a time
 * limit and then reads it without blocking; the destructor closes the socket and unlinks an
 * absolute path.
 */
#include "support/notify_socket.h"

#include <cstddef>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvane::testing {

NotifySocket::NotifySocket(std::string address)
    : address_(std::move(address)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The >= keeps one byte of sun_path free for the terminating NUL.
  if (fd_ < 0 || address_.empty() || address_.size() >= sizeof where.sun_path) {
    throw std::runtime_error("cannot make a notify socket at " + address_);
  }
  address_.copy(where.sun_path, sizeof where.sun_path - 1);
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
  if (address_.front() == '@') {
    where.sun_path[0] = '\0';
    // In an abstract name each byte within the length counts, so the NUL after a path is left out
    // here.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  }
  // The destructor does not run when the constructor throws, so the descriptor is closed by hand.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), length) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot bind a notify socket at " + address_);
  }
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  if (address_.front() == '/') ::unlink(address_.c_str());
}

std::optional<std::string> NotifySocket::next(std::chrono::milliseconds timeout) const {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  // An empty datagram gives n == 0 and so an empty string, not nullopt.
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace halvane::testing

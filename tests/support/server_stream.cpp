/*
 * Moves bytes over a connected socket, through OpenSSL when there is a session and through recv
 * and send otherwise.
 */
#include "support/server_stream.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace halvane::testing {

bool ServerStream::readMore(std::string& buffer) {
  char chunk[16384];
  for (;;) {
    long n =
        ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    // errno is consulted for the plain socket only; an interrupted call is repeated.
    if (n < 0 && ssl_ == nullptr && errno == EINTR) continue;
    return false;
  }
}

bool ServerStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int length, so at most 1 MiB is offered at a time; the loop also
    // continues after a partial write.
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    long n = ssl_ != nullptr
                 ? SSL_write(ssl_, bytes.data(), chunk)
                 : ::send(fd_, bytes.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && ssl_ == nullptr && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace halvane::testing

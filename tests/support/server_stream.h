#pragma once

#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace halvane::testing {

// The byte stream of one accepted connection of the test server, plain or
// TLS. Neither owns the socket nor the TLS session.
class ServerStream {
 public:
  ServerStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Appends the bytes that arrive next to buffer; false at the end of the
  // stream or on an error.
  bool readMore(std::string& buffer);
  // Writes all bytes; false when the connection failed.
  bool write(std::string_view bytes);

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace halvane::testing

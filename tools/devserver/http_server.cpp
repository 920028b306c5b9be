#include "devserver/http_server.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvane::devserver {
namespace {

// Set by this server only; a client's header of the same name is removed.
constexpr char kGetWithBody[] = "X-Halvane-Devserver-Get-With-Body";

// Waits until the socket can be read or written, at most `ms` milliseconds.
bool waitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// A plain socket stream with a read buffer (httplib reads request lines a
// byte at a time) and httplib's read and write time-outs.
class SocketStream : public httplib::Stream {
 public:
  SocketStream(int fd, int readTimeoutMs, int writeTimeoutMs)
      : fd_(fd), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

  bool is_readable() const override {
    return hasBuffered() || waitFor(fd_, POLLIN, readTimeoutMs_);
  }
  bool hasBuffered() const { return begin_ < end_; }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, writeTimeoutMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_ + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  int readTimeoutMs_;
  int writeTimeoutMs_;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

void markGetWithBody(httplib::Request& request) {
  request.headers.erase(kGetWithBody);
  if (request.method != "GET") return;
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) return;
  request.method = "POST";
  request.set_header(kGetWithBody, "1");
}

}  // namespace

std::string HttpServer::originalMethod(const httplib::Request& request) {
  return isGetWithBody(request) ? "GET" : request.method;
}

bool HttpServer::isGetWithBody(const httplib::Request& request) {
  return request.method == "POST" && request.has_header(kGetWithBody);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  // httplib writes a response's head and its body apart; with Nagle's
  // algorithm the body would wait for the client's delayed acknowledgement,
  // some 40 ms on every request.
  const int noDelay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  const auto ms = [](time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
  };
  SocketStream stream(sock, ms(read_timeout_sec_, read_timeout_usec_),
                      ms(write_timeout_sec_, write_timeout_usec_));
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    // Wait for the next request in short steps so that stop() is not held up
    // by an idle keep-alive connection.
    bool readable = false;
    for (time_t waited = 0; !readable && waited < keep_alive_timeout_sec_ * 1000; waited += 100) {
      if (svr_sock_ == INVALID_SOCKET) break;
      readable = stream.hasBuffered() || waitFor(sock, POLLIN, 100);
    }
    if (!readable || svr_sock_ == INVALID_SOCKET) break;
    bool connectionClosed = false;
    ok = process_request(stream, left == 1, connectionClosed, markGetWithBody);
    if (!ok || connectionClosed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace halvane::devserver

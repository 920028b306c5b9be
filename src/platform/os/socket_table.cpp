#include "platform/os/socket_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvane {
namespace {

constexpr IpAddress kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// TCP_LISTEN of the kernel's states.
constexpr unsigned kListenState = 10;
// LOOPBACK_IFINDEX of the kernel.
constexpr uint32_t kLoopbackInterface = 1;

// The sock_diag socket of the last dump, kept for the next: making one
// costs more than the dump. It is out of the slot while a dump runs, and
// kept again only after a dump read to its end, so that no ask ever reads
// what is left of another one.
class KeptSocket {
 public:
  static int take() {
    const std::lock_guard lock(mutex());
    return std::exchange(slot(), -1);
  }

  static void keep(int fd) {
    const std::lock_guard lock(mutex());
    if (slot() < 0) {
      slot() = fd;
    } else {
      ::close(fd);
    }
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static int& slot() {
    static int fd = -1;
    return fd;
  }
};

// Closes the descriptor at the end of the scope, unless kept for the next dump.
class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

  void keep() { KeptSocket::keep(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::unexpected<Error> failSystem(std::string_view what, int error) {
  return failOs(fmt::format("sock_diag: {}", what), error);
}

// The listener one message of the dump describes.
TcpListener listenerOf(const inet_diag_msg& message, std::string_view attributes) {
  TcpListener listener;
  listener.ipv6Socket = message.idiag_family == AF_INET6;
  if (listener.ipv6Socket) {
    std::memcpy(listener.address.data(), message.id.idiag_src, 16);
  } else {
    listener.address = kMappedPrefix;
    std::memcpy(listener.address.data() + 12, message.id.idiag_src, 4);
  }
  listener.port = ntohs(message.id.idiag_sport);
  listener.owner = message.idiag_uid;
  for (size_t at = 0; attributes.size() - at >= sizeof(rtattr);) {
    rtattr attribute{};
    std::memcpy(&attribute, attributes.data() + at, sizeof attribute);
    if (attribute.rta_len < sizeof attribute || attribute.rta_len > attributes.size() - at) break;
    if (attribute.rta_type == INET_DIAG_SKV6ONLY && attribute.rta_len > RTA_LENGTH(0)) {
      listener.ipv6Only = attributes[at + RTA_LENGTH(0)] != 0;
    }
    at += RTA_ALIGN(attribute.rta_len);
  }
  return listener;
}

// Sends one sock_diag request for TCP sockets in the listening state, with
// the netlink flags given and whatever `fill` puts in the request's body.
template <class Fill>
Status askAboutListeners(int fd, uint8_t family, uint16_t flags, Fill fill) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = flags;
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 1U << kListenState;
  fill(request.body);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return failSystem("send", errno);
  }
  return {};
}

Status askForListeners(int fd, uint8_t family) {
  return askAboutListeners(fd, family, NLM_F_REQUEST | NLM_F_DUMP, [](inet_diag_req_v2&) {});
}

// Asks for the socket that a connection over the loopback interface to the
// address and port would reach: the kernel's own lookup, as for an arriving
// packet (device-bound sockets included), in one hash probe where a dump
// walks every bucket of the listening table.
Status askForListenerReached(int fd, const IpAddress& address, int port) {
  const bool ipv4 = isIpv4(address);
  return askAboutListeners(fd, ipv4 ? AF_INET : AF_INET6, NLM_F_REQUEST,
                           [&](inet_diag_req_v2& body) {
                             if (ipv4) {
                               std::memcpy(body.id.idiag_src, address.data() + 12, 4);
                             } else {
                               std::memcpy(body.id.idiag_src, address.data(), 16);
                             }
                             body.id.idiag_sport = htons(static_cast<uint16_t>(port));
                             // The loopback interface has this index in every
                             // network namespace.
                             body.id.idiag_if = kLoopbackInterface;
                             body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
                             body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
                           });
}

// The header of the netlink message at `at` and its payload. Error: "a
// message cut short" for a header or a length past the datagram's end.
Result<std::string_view> payloadAt(std::string_view datagram, size_t at, nlmsghdr& header) {
  if (datagram.size() - at < sizeof header) return fail("sock_diag: a message cut short");
  std::memcpy(&header, datagram.data() + at, sizeof header);
  if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - at) {
    return fail("sock_diag: a message cut short");
  }
  return datagram.substr(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
}

// The socket a SOCK_DIAG_BY_FAMILY payload describes, or none for a socket
// other than IPv4 or IPv6; `listening` keeps only listeners.
Result<std::optional<TcpListener>> socketIn(std::string_view payload, bool listening) {
  inet_diag_msg message{};
  if (payload.size() < sizeof message) return fail("sock_diag: a message cut short");
  std::memcpy(&message, payload.data(), sizeof message);
  if (listening && message.idiag_state != kListenState) return std::nullopt;
  if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) return std::nullopt;
  return listenerOf(message,
                    payload.substr(std::min<size_t>(NLMSG_ALIGN(sizeof message), payload.size())));
}

// The socket kept from the last query, or a new one.
Result<int> diagSocket() {
  int fd = KeptSocket::take();
  if (fd < 0) fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return failSystem("socket", errno);
  return fd;
}

}  // namespace

bool parseIpAddress(std::string_view text, IpAddress& address) {
  const std::string copy(text);
  in_addr v4{};
  if (::inet_aton(copy.c_str(), &v4) != 0) {
    address = kMappedPrefix;
    std::memcpy(address.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  std::memcpy(address.data(), &v6, 16);
  return true;
}

bool isIpv4(const IpAddress& address) {
  return std::memcmp(address.data(), kMappedPrefix.data(), 12) == 0;
}

std::string ipAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isIpv4(address)) {
    ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

Result<bool> readDiagDatagram(std::string_view datagram, std::vector<TcpListener>& out) {
  for (size_t at = 0; datagram.size() - at >= sizeof(nlmsghdr);) {
    nlmsghdr header{};
    auto read = payloadAt(datagram, at, header);
    if (!read) return std::unexpected(read.error());
    const std::string_view payload = *read;
    if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
      int error = 0;
      if (payload.size() >= sizeof error) std::memcpy(&error, payload.data(), sizeof error);
      if (header.nlmsg_type == NLMSG_ERROR && payload.size() < sizeof error) {
        return fail("sock_diag: a message cut short");
      }
      if (error < 0) return failSystem("dump", -error);
      // An error message of 0 acknowledges; only the dump's end ends it.
      if (header.nlmsg_type == NLMSG_DONE) return true;
    } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      auto listener = socketIn(payload, true);
      if (!listener) return std::unexpected(listener.error());
      if (*listener) out.push_back(**listener);
    }
    at += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size() - at);
  }
  return false;
}

Result<std::vector<TcpListener>> tcpListeners() {
  auto opened = diagSocket();
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  SocketCloser closer(fd);
  std::vector<TcpListener> all;
  // One dump per family, one after the other on the one socket.
  for (const uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    if (auto asked = askForListeners(fd, family); !asked) return std::unexpected(asked.error());
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failSystem("receive", errno);
      if (n == 0) return fail("sock_diag: the dump ended early");
      auto read = readDiagDatagram(std::string_view(buffer, static_cast<size_t>(n)), all);
      if (!read) return std::unexpected(read.error());
      done = *read;
    }
  }
  closer.keep();
  return all;
}

Result<std::optional<TcpListener>> readDiagAnswer(std::string_view datagram) {
  nlmsghdr header{};
  auto read = payloadAt(datagram, 0, header);
  if (!read) return std::unexpected(read.error());
  const std::string_view payload = *read;
  if (header.nlmsg_type == NLMSG_ERROR) {
    int error = 0;
    if (payload.size() < sizeof error) return fail("sock_diag: a message cut short");
    std::memcpy(&error, payload.data(), sizeof error);
    if (error == -ENOENT) return std::nullopt;
    if (error < 0) return failSystem("lookup", -error);
  } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
    auto listener = socketIn(payload, false);
    if (!listener) return listener;
    if (*listener) return listener;
  }
  return fail("sock_diag: not the answer to a lookup");
}

Result<std::optional<TcpListener>> tcpListenerReached(const IpAddress& address, int port) {
  auto opened = diagSocket();
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  SocketCloser closer(fd);
  if (auto asked = askForListenerReached(fd, address, port); !asked) {
    return std::unexpected(asked.error());
  }
  // One answer, whichever it is: a socket, or the kernel's error.
  alignas(nlmsghdr) char buffer[8192];
  ssize_t n;
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failSystem("receive", errno);
  auto answer = readDiagAnswer(std::string_view(buffer, static_cast<size_t>(n)));
  if (!answer) return answer;
  closer.keep();
  return answer;
}

std::vector<TcpListener> listenersReached(const std::vector<TcpListener>& listeners,
                                          const IpAddress& address, int port) {
  const IpAddress v4Any = kMappedPrefix;
  const IpAddress v6Any{};
  auto bound = [&](const IpAddress& to, auto&& also) {
    std::vector<TcpListener> found;
    for (const TcpListener& l : listeners) {
      if (l.port == port && l.address == to && also(l)) found.push_back(l);
    }
    return found;
  };
  auto exact = bound(address, [](const TcpListener&) { return true; });
  if (!exact.empty()) return exact;
  if (isIpv4(address)) {
    auto wildcard = bound(v4Any, [](const TcpListener& l) { return !l.ipv6Socket; });
    if (!wildcard.empty()) return wildcard;
  }
  const bool ipv4 = isIpv4(address);
  return bound(v6Any, [&](const TcpListener& l) { return l.ipv6Socket && !(ipv4 && l.ipv6Only); });
}

std::string userName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

}  // namespace halvane

/*
 * Checks the socket table in two ways: the parsers and the listener choice on hand-made data, and
 * the queries against sockets this process really opens. For the parsers, small builders lay out
 * netlink messages byte by byte, which the tests join into datagrams. For the live queries,
 * listenOn makes the listeners, which must stay open until the kernel has been asked. The live
 * tests also exercise the diagnostics socket that is kept from one query to the next.
 */
#include "platform/os/socket_table.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvane {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

IpAddress ip(std::string_view text) {
  // Text that does not parse fails the test without stopping it, and the address stays all zeros,
  // which equals "::".
  IpAddress address{};
  EXPECT_TRUE(parseIpAddress(text, address)) << text;
  return address;
}

TcpListener listener(std::string_view address, int port, uid_t owner, bool ipv6Socket) {
  // The IPv6-only flag is left at its default of false; v6Only below sets it.
  return TcpListener{ip(address), port, owner, ipv6Socket};
}

TcpListener v6Only(std::string_view address, int port, uid_t owner) {
  TcpListener l = listener(address, port, owner, true);
  l.ipv6Only = true;
  return l;
}

// One netlink message of a sock_diag dump, as the kernel lays it out.
std::string message(uint16_t type, const std::string& payload) {
  nlmsghdr header{};
  // The length covers header and payload but not the padding at the end: the 5 bytes of "short"
  // give 16 + 5 = 21, while the message takes up 24.
  header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + payload.size());
  header.nlmsg_type = type;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(NLMSG_HDRLEN - sizeof header, '\0');
  bytes += payload;
  // Padding to the alignment lets messages be joined with +, because the reader steps from one to
  // the next by the aligned length.
  bytes.append(NLMSG_ALIGN(bytes.size()) - bytes.size(), '\0');
  return bytes;
}

// The description of one socket, with the IPv6-only attribute when given.
std::string socketMessage(uint8_t family, uint8_t state, std::string_view address, int port,
                          uid_t owner, std::optional<bool> ipv6Only = std::nullopt) {
  inet_diag_msg m{};
  m.idiag_family = family;
  m.idiag_state = state;
  // The kernel reports ports in network byte order, and listenerOf turns them back.
  m.id.idiag_sport = htons(static_cast<uint16_t>(port));
  // inet_pton needs a closing NUL, which a string_view does not promise. An IPv4 address fills
  // only the first 4 bytes of the source field, the ones listenerOf reads; for a family that
  // inet_pton does not know, the field stays zero.
  const std::string text(address);
  ::inet_pton(family, text.c_str(), m.id.idiag_src);
  m.idiag_uid = owner;
  std::string payload(reinterpret_cast<const char*>(&m), sizeof m);
  // Attributes start at the aligned end of the fixed part, where socketIn looks for them.
  payload.append(NLMSG_ALIGN(payload.size()) - payload.size(), '\0');
  if (ipv6Only) {
    rtattr attribute{};
    // The attribute's length is its 4-byte header plus one byte of value, so 5; the padding below
    // brings it to 8 without being counted.
    attribute.rta_len = RTA_LENGTH(1);
    attribute.rta_type = INET_DIAG_SKV6ONLY;
    payload.append(reinterpret_cast<const char*>(&attribute), sizeof attribute);
    payload += static_cast<char>(*ipv6Only ? 1 : 0);
    payload.append(RTA_ALIGN(attribute.rta_len) - attribute.rta_len, '\0');
  }
  return message(SOCK_DIAG_BY_FAMILY, payload);
}

std::string errorMessage(int error) {
  // The parsers read only the leading error number, so the copy of the request's header that
  // follows it stays zero. The kernel sends errors as negative errno values, and 0 as an
  // acknowledgement.
  nlmsgerr e{};
  e.error = error;
  return message(NLMSG_ERROR, std::string(reinterpret_cast<const char*>(&e), sizeof e));
}

// The kernel's numbers for the TCP states LISTEN and ESTABLISHED.
constexpr uint8_t kListen = 10;
constexpr uint8_t kEstablished = 1;

TEST(SocketTable, ReadsTheListenersOfADump) {
  // The middle socket differs from the first only in its state, so it must be missing from the
  // result.
  const std::string first = socketMessage(AF_INET, kListen, "127.0.0.1", 8080, 1000) +
                            socketMessage(AF_INET, kEstablished, "127.0.0.1", 8080, 1000) +
                            socketMessage(AF_INET, kListen, "0.0.0.0", 22, 0);
  // Covers the attribute with both values and left out, and ends with the message that closes a
  // dump, whose error number is 0 here.
  const std::string second = socketMessage(AF_INET6, kListen, "::1", 8080, 33, false) +
                             socketMessage(AF_INET6, kListen, "::", 80, 0, true) +
                             socketMessage(AF_INET6, kListen, "::ffff:127.0.0.1", 9000, 7) +
                             message(NLMSG_DONE, std::string(4, '\0'));
  std::vector<TcpListener> found;
  auto more = readDiagDatagram(first, found);
  ASSERT_TRUE(more) << more.error().message;
  EXPECT_FALSE(*more) << "the dump goes on";
  // Appends to the same vector, as tcpListeners does over the datagrams of a dump.
  auto last = readDiagDatagram(second, found);
  ASSERT_TRUE(last) << last.error().message;
  EXPECT_TRUE(*last);
  TcpListener v6Only = listener("::", 80, 0, true);
  v6Only.ipv6Only = true;
  // The listeners come in the order of their messages, across both datagrams.
  EXPECT_THAT(found, ElementsAre(listener("127.0.0.1", 8080, 1000, false),
                                 listener("0.0.0.0", 22, 0, false), listener("::1", 8080, 33, true),
                                 v6Only, listener("::ffff:127.0.0.1", 9000, 7, true)));
  // An IPv4 address held by an IPv6 socket prints as plain IPv4; only ipv6Socket tells it from a
  // real IPv4 listener.
  EXPECT_EQ(ipAddressText(found[4].address), "127.0.0.1");
  EXPECT_EQ(ipAddressText(found[2].address), "::1");
}

TEST(SocketTable, TheKernelsErrorAndAMessageCutShortAreErrors) {
  const std::string listening = socketMessage(AF_INET, kListen, "127.0.0.1", 8080, 0);
  // Errors can come in an error message or in the one that ends the dump. The shortened listener
  // still claims its full length, so the length check refuses it; the two short payloads have
  // honest lengths and fail later, when they turn out smaller than the structure to be read from
  // them.
  const struct {
    std::string datagram;
    Error error;
  } cases[] = {
      {errorMessage(-EACCES),
       {"sock_diag: dump: permission denied", ErrorKind::accessDenied, EACCES}},
      {message(NLMSG_DONE, std::string("\xfe\xff\xff\xff", 4)),
       {"sock_diag: dump: no such file or directory", ErrorKind::notFound, ENOENT}},
      {listening.substr(0, listening.size() - 8), Error{"sock_diag: a message cut short"}},
      {message(SOCK_DIAG_BY_FAMILY, "short"), Error{"sock_diag: a message cut short"}},
      {message(NLMSG_ERROR, "1"), Error{"sock_diag: a message cut short"}},
  };
  for (const auto& c : cases) {
    std::vector<TcpListener> found;
    auto read = readDiagDatagram(c.datagram, found);
    ASSERT_FALSE(read) << c.error.message;
    // Compares the kind and the errno along with the text.
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(SocketTable, TheListenersAConnectionReachesAreTheKernelsChoice) {
  // Each row has its own owner id, so the ids returned below tell which rows were chosen.
  const std::vector<TcpListener> all = {
      listener("127.0.0.1", 8080, 1, false),
      listener("0.0.0.0", 8080, 2, false),
      listener("::", 8080, 3, true),
      listener("0.0.0.0", 9090, 4, false),
      listener("::", 9090, 5, true),
      listener("::", 7070, 6, true),
      listener("::1", 6060, 7, true),
      listener("::ffff:127.0.0.1", 5050, 8, true),
      v6Only("::", 4040, 9),
  };
  auto owners = [&](std::string_view address, int port) {
    std::vector<uid_t> found;
    for (const TcpListener& l : listenersReached(all, ip(address), port))
      found.push_back(l.owner);
    return found;
  };
  // The very address first, then the IPv4 wildcard, then the IPv6 one.
  EXPECT_THAT(owners("127.0.0.1", 8080), ElementsAre(1));
  EXPECT_THAT(owners("127.0.0.2", 8080), ElementsAre(2));
  EXPECT_THAT(owners("127.0.0.1", 9090), ElementsAre(4));
  // With no IPv4 listener on the port, the IPv6 wildcard that is not IPv6-only takes the
  // connection.
  EXPECT_THAT(owners("127.0.0.1", 7070), ElementsAre(6));
  EXPECT_THAT(owners("::1", 8080), ElementsAre(3));
  EXPECT_THAT(owners("::1", 6060), ElementsAre(7));
  EXPECT_THAT(owners("127.0.0.1", 5050), ElementsAre(8));
  // An IPv6 connection never reaches an IPv4 socket.
  EXPECT_THAT(owners("::1", 9090), ElementsAre(5));
  // The port's only listener is on ::1, which is neither this address nor a wildcard.
  EXPECT_THAT(owners("127.0.0.1", 6060), IsEmpty());
  // An IPv6-only wildcard takes no IPv4 connection.
  EXPECT_THAT(owners("::1", 4040), ElementsAre(9));
  EXPECT_THAT(owners("127.0.0.1", 4040), IsEmpty());
  EXPECT_THAT(owners("127.0.0.1", 1), IsEmpty());
}

TEST(SocketTable, ReadsTheAnswerToALookup) {
  const auto found = readDiagAnswer(socketMessage(AF_INET6, kListen, "::", 8080, 33, false));
  ASSERT_TRUE(found) << found.error().message;
  // An empty answer turns into a default listener here, so it fails the comparison instead of
  // being dereferenced.
  EXPECT_EQ(found->value_or(TcpListener{}), listener("::", 8080, 33, true));
  // ENOENT means that nothing listens there, which is a successful answer without a value.
  const auto none = readDiagAnswer(errorMessage(-ENOENT));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  const std::string listening = socketMessage(AF_INET, kListen, "127.0.0.1", 8080, 0);
  // A lookup expects exactly one answer, so an acknowledgement of 0 and a dump's end, both
  // accepted by readDiagDatagram, are errors here, and so is a socket that is neither IPv4 nor
  // IPv6. The piece of 8 bytes is shorter than the message header itself.
  const struct {
    std::string datagram;
    Error error;
  } cases[] = {
      {errorMessage(-EACCES),
       {"sock_diag: lookup: permission denied", ErrorKind::accessDenied, EACCES}},
      {errorMessage(0), Error{"sock_diag: not the answer to a lookup"}},
      {message(NLMSG_DONE, std::string(4, '\0')), Error{"sock_diag: not the answer to a lookup"}},
      {socketMessage(AF_UNIX, kListen, "", 0, 0), Error{"sock_diag: not the answer to a lookup"}},
      {listening.substr(0, listening.size() - 8), Error{"sock_diag: a message cut short"}},
      {listening.substr(0, 8), Error{"sock_diag: a message cut short"}},
      {message(SOCK_DIAG_BY_FAMILY, "short"), Error{"sock_diag: a message cut short"}},
      {message(NLMSG_ERROR, "1"), Error{"sock_diag: a message cut short"}},
  };
  for (const auto& c : cases) {
    auto read = readDiagAnswer(c.datagram);
    ASSERT_FALSE(read) << c.error.message;
    EXPECT_EQ(read.error(), c.error);
  }
}

// A listening socket of this process bound to the address (port 0: one the
// kernel picks) with the options given; -1 when the host cannot make it.
struct ListenOptions {
  // Used for IPv6 sockets only.
  bool ipv6Only = false;
  // Sockets that share a port must each set this before they are bound.
  bool reusePort = false;
  // The name of a network interface to bind to, or null for none.
  const char* device = nullptr;
};

// The port goes both ways: 0 asks for a free one, and on success it holds the port in use, so that
// a second call with the same variable binds to the same port. On failure it is unchanged. The
// caller closes the descriptor.
int listenOn(std::string_view address, int& port, ListenOptions options = {}) {
  // Qualified because the new variable already hides the function of the same name in its own
  // initializer.
  const IpAddress ip = halvane::ip(address);
  const bool ipv6 = !isIpv4(ip);
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (options.reusePort) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (ipv6) {
    // Set for both values, so that the host's default for new IPv6 sockets does not decide the
    // result.
    const int v6Only = options.ipv6Only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
  }
  if (options.device != nullptr &&
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, options.device,
                   static_cast<socklen_t>(std::strlen(options.device))) != 0) {
    ::close(fd);
    return -1;
  }
  // Large enough for either family; length tells bind how much of it is meant.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin6_addr, ip.data(), 16);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    // The IPv4 address is the last 4 of the 16 mapped bytes.
    std::memcpy(&a->sin_addr, ip.data() + 12, 4);
    length = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  // getsockname has written the bound address over the one asked for, so this is the real port
  // even when 0 was given.
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// A socket bound to 127.0.0.1 or to [::1] (IPv6-only), and listening.
int listeningSocket(bool ipv6, int& port) {
  port = 0;
  // The option has no effect on the IPv4 socket, since listenOn applies it to IPv6 ones only.
  return listenOn(ipv6 ? "::1" : "127.0.0.1", port, {.ipv6Only = true});
}

TEST(SocketTable, FindsThisProcesssOwnListeners) {
  int v4Port = 0;
  int v6Port = 0;
  const int v4 = listeningSocket(false, v4Port);
  // This is -1 on a host without IPv6, and the checks on it are then left out.
  const int v6 = listeningSocket(true, v6Port);
  ASSERT_GE(v4, 0);
  // Asked while both sockets are open, but checked only after they are closed, so that a failed
  // assertion leaves neither of them open.
  auto all = tcpListeners();
  // Opened while the first is still open, so that it gets another port.
  int laterPort = 0;
  const int later = listeningSocket(false, laterPort);
  ::close(v4);
  if (v6 >= 0) ::close(v6);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_THAT(*all, Contains(listener("127.0.0.1", v4Port, ::geteuid(), false)));
  if (v6 >= 0) {
    EXPECT_THAT(*all, Contains(v6Only("::1", v6Port, ::geteuid())));
  }

  // The socket kept from that dump tells what listens now.
  ASSERT_GE(later, 0);
  // Runs over the socket kept from the first dump. Had anything of that dump been left unread, the
  // closed listener on v4Port could show up again.
  auto now = tcpListeners();
  ::close(later);
  ASSERT_TRUE(now) << now.error().message;
  EXPECT_THAT(*now, Contains(listener("127.0.0.1", laterPort, ::geteuid(), false)));
  EXPECT_THAT(*now, Not(Contains(listener("127.0.0.1", v4Port, ::geteuid(), false))));
}

// The address of the socket the kernel's lookup finds; "none" or the error's text otherwise.
std::string reachedFrom(std::string_view address, int port) {
  const auto found = tcpListenerReached(ip(address), port);
  if (!found) return found.error().message;
  if (!*found) return "none";
  // Port and owner are checked here, so callers need to compare only the address.
  EXPECT_EQ((*found)->port, port);
  EXPECT_EQ((*found)->owner, ::geteuid());
  return ipAddressText((*found)->address);
}

TEST(SocketTable, TheLookupFindsTheListenerTheKernelWouldConnectTo) {
  // Each row binds its listeners on one fresh port, then asks from each address.
  const struct {
    std::vector<std::pair<std::string, ListenOptions>> listeners;
    std::vector<std::pair<std::string, std::string>> reached;  // from, the listener's address
  } cases[] = {
      {{{"127.0.0.1", {}}}, {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "none"}, {"::1", "none"}}},
      {{{"0.0.0.0", {}}}, {{"127.0.0.1", "0.0.0.0"}, {"127.0.0.2", "0.0.0.0"}, {"::1", "none"}}},
      // The very address before the wildcard (one user may hold both with SO_REUSEPORT).
      {{{"127.0.0.1", {.reusePort = true}}, {"0.0.0.0", {.reusePort = true}}},
       {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "0.0.0.0"}}},
      // An IPv6 wildcard takes IPv4 connections unless it is IPv6-only.
      {{{"::", {}}}, {{"127.0.0.1", "::"}, {"::1", "::"}}},
      {{{"::", {.ipv6Only = true}}}, {{"127.0.0.1", "none"}, {"::1", "::"}}},
      {{{"::1", {.ipv6Only = true}}}, {{"::1", "::1"}, {"127.0.0.1", "none"}}},
  };
  for (const auto& c : cases) {
    // The first listener of a row gets a free port from the kernel, and listenOn stores it here
    // for the row's other listeners and for the queries.
    int port = 0;
    std::vector<int> open;
    for (const auto& [address, options] : c.listeners) {
      const int fd = listenOn(address, port, options);
      if (fd < 0) break;
      open.push_back(fd);
    }
    // Whatever did open is closed before the row is skipped or fails.
    if (open.size() != c.listeners.size()) {
      for (const int fd : open)
        ::close(fd);
      // A colon marks an IPv6 address, and a host may lack IPv6; a row of IPv4 listeners that
      // cannot be opened is a real failure.
      if (c.listeners.front().first.find(':') != std::string::npos) continue;  // no IPv6 here
      FAIL() << "cannot listen on " << c.listeners.front().first;
    }
    for (const auto& [from, expected] : c.reached) {
      EXPECT_EQ(reachedFrom(from, port), expected) << "from " << from << " to port " << port;
    }
    for (const int fd : open)
      ::close(fd);
    // Once the listeners are closed, the same query has to find nothing, so the answers above did
    // come from them.
    EXPECT_EQ(reachedFrom(c.reached.front().first, port), "none") << "closed";
  }
}

// A listener bound to the loopback device takes loopback connections before
// one bound to the wildcard: the lookup asks as a packet over loopback comes.
TEST(SocketTable, TheLookupSeesAListenerBoundToTheLoopbackDevice) {
  int port = 0;
  const int wildcard = listenOn("0.0.0.0", port, {.reusePort = true});
  ASSERT_GE(wildcard, 0);
  // Both listeners share the port, which is why each sets reusePort.
  const int bound = listenOn("127.0.0.1", port, {.reusePort = true, .device = "lo"});
  if (bound < 0) {
    ::close(wildcard);
    GTEST_SKIP() << "binding to a device needs CAP_NET_RAW";
  }
  // A socket bound to a device matches only lookups that name its interface. If the request left
  // the interface out, the answer would be 0.0.0.0.
  EXPECT_EQ(reachedFrom("127.0.0.1", port), "127.0.0.1");
  ::close(bound);
  // With the device's listener gone the wildcard answers, so it was there to be chosen all along.
  EXPECT_EQ(reachedFrom("127.0.0.1", port), "0.0.0.0");
  ::close(wildcard);
}

TEST(SocketTable, UserNames) {
  EXPECT_EQ(userName(0), "root");
  // Too large for a signed 32-bit number but valid as a uid_t; an id without an account gives an
  // empty name, not an error.
  EXPECT_EQ(userName(4000000000U), "");
}

}  // namespace
}  // namespace halvane

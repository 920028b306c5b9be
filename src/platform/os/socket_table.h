#pragma once

// Who listens on a TCP port of this host, as the kernel tells it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/base/error.h"

namespace halvane {

// An IP address as 16 bytes in network order, IPv4 ones mapped into IPv6
// (::ffff:a.b.c.d), so that both tables' addresses compare alike.
using IpAddress = std::array<unsigned char, 16>;

// The address of text such as "127.0.0.1" (with the shorthands the C library
// takes: "127.1"), "::1" or "::ffff:127.0.0.1"; false when it is none.
bool parseIpAddress(std::string_view text, IpAddress& address);

// "127.0.0.1" for an IPv4 (mapped) address, "::1" for an IPv6 one.
std::string ipAddressText(const IpAddress& address);

// Whether the address is one of the IPv4 ones, mapped.
bool isIpv4(const IpAddress& address);

// A TCP socket in the LISTEN state.
struct TcpListener {
  IpAddress address{};
  int port = 0;
  uid_t owner = 0;
  // An IPv6 socket; its wildcard takes IPv4 too unless it is IPv6-only.
  bool ipv6Socket = false;
  bool ipv6Only = false;

  friend bool operator==(const TcpListener&, const TcpListener&) = default;
};

// Every TCP listener of this network namespace, IPv4 and IPv6, asked of the
// kernel's socket diagnostics (sock_diag, as ss asks), which hand out the
// listeners alone however many connections the host has. The socket is kept
// open for the next call. Fails with "sock_diag: " and the reason.
Result<std::vector<TcpListener>> tcpListeners();

// The listeners in one datagram of a sock_diag dump (its netlink messages),
// appended to `out`; true once the dump's last message is among them. Fails
// for a message that is cut short, or for the kernel's error ("sock_diag: "
// and the reason).
Result<bool> readDiagDatagram(std::string_view datagram, std::vector<TcpListener>& out);

// The socket that a connection from this host over the loopback interface to
// the address and port reaches, as the kernel itself chooses it (an exact
// sock_diag query: one hash lookup, where a dump walks the whole listening
// table); none when the kernel finds no socket there, or cannot look (a
// kernel without TCP socket diagnostics says so in the same way). The socket
// is kept open for the next call. Fails with "sock_diag: " and the reason.
Result<std::optional<TcpListener>> tcpListenerReached(const IpAddress& address, int port);

// The answer to one exact query: the socket it describes, or none for the
// kernel's "no such socket". Fails for an answer cut short or of another
// kind, or for another error of the kernel ("sock_diag: " and the reason).
Result<std::optional<TcpListener>> readDiagAnswer(std::string_view datagram);

// The listeners that a connection from this host to the address and port
// reaches, as the kernel chooses: those bound to that very address; failing
// them, for an IPv4 address, those bound to 0.0.0.0; failing those, the IPv6
// sockets bound to "::" (for an IPv4 address only those that are not
// IPv6-only). Empty when nothing listens there.
std::vector<TcpListener> listenersReached(const std::vector<TcpListener>& listeners,
                                          const IpAddress& address, int port);

// The name of the user with this id; empty when there is none.
std::string userName(uid_t uid);

}  // namespace halvane

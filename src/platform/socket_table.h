#pragma once

// Who listens on a TCP port of this host, as the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6) tell it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/error.h"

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
  // From /proc/net/tcp6: an IPv6 socket, whose wildcard may take IPv4 too.
  bool ipv6Socket = false;

  friend bool operator==(const TcpListener&, const TcpListener&) = default;
};

// The listeners in the text of one table (the header line, then one line a
// socket; other states are skipped). The addresses are as this machine's
// kernel writes them (its own byte order). Fails with "line N: ..." for a
// line it cannot read.
Result<std::vector<TcpListener>> parseTcpTable(std::string_view text, bool ipv6Table);

// Every listener of this network namespace, from `procNet`/tcp and
// `procNet`/tcp6 (missing when IPv6 is off: then none of its own). Fails
// with the file system's error ("open PATH: ..."), or "read PATH: line N:
// ..." for a table it cannot read.
Result<std::vector<TcpListener>> tcpListeners(const std::string& procNet = "/proc/net");

// The listeners that a connection from this host to the address and port
// reaches, as the kernel chooses: those bound to that very address; failing
// them, for an IPv4 address, those bound to 0.0.0.0; failing those, the IPv6
// sockets bound to "::" (which take IPv4 too unless they are IPv6-only, which
// the tables do not show). Empty when nothing listens there.
std::vector<TcpListener> listenersReached(const std::vector<TcpListener>& listeners,
                                          const IpAddress& address, int port);

// The name of the user with this id; empty when there is none.
std::string userName(uid_t uid);

}  // namespace halvane
